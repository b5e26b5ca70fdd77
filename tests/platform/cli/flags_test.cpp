/*
 * Tests the command-line FlagSet against the variables bound to it. Registering a flag writes its
 * default into the variable at once. Set parses text into that variable and marks the flag as
 * changed, or returns an Error whose text names the flag and the reason. FlagUsagesWrapped renders
 * the help block as sorted, aligned rows that wrap at a column limit. Each test builds its own
 * FlagSet and reads the results back through the variables, Changed, HasChangedFlags and the
 * returned Error.
 */
#include "platform/cli/flags.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace velkor::platform::cli {
namespace {

TEST(CliFlagsTest, RegistrationWritesDefaultsAndSetFromTextCountsAsGiven) {
  FlagSet fs;
  // The variable starts with a value unlike the default, so the check after registration shows
  // that registering overwrote it.
  std::string name = "stale";
  std::vector<std::string> skip;
  int n = -1;
  fs.StringVar(&name, "name", "", "dflt", "a name");
  fs.StringArrayVar(&skip, "skip", "", {"x"}, "skip entries");
  fs.IntVar(&n, "n", "", 4, "a number");
  EXPECT_EQ(name, "dflt");
  EXPECT_EQ(skip, std::vector<std::string>{"x"});
  EXPECT_EQ(n, 4);
  // Registration alone leaves a flag unchanged; only a successful Set marks it.
  EXPECT_FALSE(fs.Changed("n"));
  EXPECT_FALSE(fs.HasChangedFlags());

  // Set returns a null Error on success, which converts to false, so ASSERT_FALSE means the text
  // was accepted.
  ASSERT_FALSE(fs.Set("n", "4"));  // the default's own value still counts as given
  EXPECT_TRUE(fs.Changed("n"));
  // A repeatable flag drops its default on the first set and appends after;
  // commas are part of the value.
  ASSERT_FALSE(fs.Set("skip", "a,b"));
  // The first set replaced the default {"x"} with {"a,b"}; this second set appends, giving {"a,b",
  // "c"} with no split at the comma.
  ASSERT_FALSE(fs.Set("skip", "c"));
  EXPECT_EQ(skip, (std::vector<std::string>{"a,b", "c"}));

  EXPECT_EQ(fs.Set("nope", "1").Text(), "no such flag --nope");
  // A parse failure reports the rejected text, the flag with its dashes and the parser's reason.
  Error err = fs.Set("n", "four");
  EXPECT_EQ(err.Text(), "invalid argument \"four\" for \"--n\" flag: invalid syntax");
  // The failed parse leaves the variable at its last accepted value.
  EXPECT_EQ(n, 4);
  // The failed Set on n and the other calls do not mark the never-set name flag as changed.
  EXPECT_FALSE(fs.Changed("name"));
}

TEST(CliFlagsTest, ValueParsingPerType) {
  bool b = false;
  int i = 0;
  int64_t i64 = 0;
  double f = 0;
  Duration d{};
  FlagSet fs;
  fs.BoolVar(&b, "b", "", false, "");
  fs.IntVar(&i, "i", "", 0, "");
  fs.Int64Var(&i64, "i64", "", 0, "");
  fs.Float64Var(&f, "f", "", 0, "");
  fs.DurationVar(&d, "d", "", Duration{}, "");

  struct Case {
    const char* flag;
    const char* text;
    const char* error;  // empty: accepted
  } cases[] = {
      {"b", "true", ""},
      {"b", "F", ""},
      {"b", "maybe", "invalid syntax"},
      {"i", "-12", ""},
      {"i", "+7", ""},
      {"i", "3000000000", "value out of range"},
      {"i", "1.5", "invalid syntax"},
      {"i", "", "invalid syntax"},
      {"i64", "67108864", ""},
      {"i64", "9223372036854775808", "value out of range"},
      {"f", "2.5", ""},
      {"f", "1e+06", ""},
      {"f", "2.5x", "invalid syntax"},
      {"d", "1m30s", ""},
      {"d", "90", "time: missing unit in duration \"90\""},
  };
  // All cases share the same variables, so the checks after the loop see the last accepted text
  // for each flag.
  for (const Case& c : cases) {
    Error err = fs.Set(c.flag, c.text);
    // An empty expected error marks an accepted case; for a rejected one the error text only has
    // to contain the expected words.
    if (*c.error == '\0') {
      EXPECT_FALSE(err) << c.flag << "=" << c.text << ": " << err.Text();
    } else {
      EXPECT_NE(err.Text().find(c.error), std::string::npos)
          << c.flag << "=" << c.text << ": " << err.Text();
    }
  }
  // "F" is the last accepted text for b, and the later rejected cases do not touch it, so b ends
  // false.
  EXPECT_FALSE(b);
  // "+7" is the last accepted text for i; "3000000000" overflows int, and "1.5" and "" are
  // rejected, so i stays 7.
  EXPECT_EQ(i, 7);
  EXPECT_EQ(i64, 67108864);
  EXPECT_EQ(f, 1e6);
  // "1m30s" is 90 seconds; the unitless "90" is rejected afterwards and leaves it in place.
  EXPECT_EQ(d, std::chrono::seconds(90));
}

TEST(CliFlagsTest, UsageBlockAlignsSortsShowsDefaultsAndWraps) {
  std::string config, lang, mode;
  bool secure = true, quiet = false;
  int parallel = 0;
  Duration backoff{};
  std::vector<std::string> skip;
  FlagSet fs;
  fs.StringVar(&config, "config", "f", "", "Path to YAML config file");
  fs.IntVar(&parallel, "parallel", "", 4, "Number of parallel workers");
  fs.BoolVar(&secure, "secure", "", true, "Use TLS");
  fs.BoolVar(&quiet, "quiet", "q", false, "Say less");
  fs.DurationVar(&backoff, "retry-backoff", "", std::chrono::seconds(1), "Base delay");
  fs.StringArrayVar(&skip, "skip", "", {}, "Skip entries");
  fs.StringVar(&mode, "mode", "", "latest", "Mode");
  // Rows are sorted by long name, not by registration order, and the help column starts three
  // spaces after the widest name part, "--retry-backoff duration". Bool flags show no type word.
  // The default appears only when it is not empty, zero or false, so config, quiet and skip show
  // none.
  EXPECT_EQ(fs.FlagUsagesWrapped(120),
            "  -f, --config string            Path to YAML config file\n"
            "      --mode string              Mode (default \"latest\")\n"
            "      --parallel int             Number of parallel workers (default 4)\n"
            "  -q, --quiet                    Say less\n"
            "      --retry-backoff duration   Base delay (default 1s)\n"
            "      --secure                   Use TLS (default true)\n"
            "      --skip stringArray         Skip entries");

  // Long help texts wrap at the column limit, counted in characters, and
  // continue under the help column.
  FlagSet narrow;
  // The help text is in Cyrillic letters, which take several bytes each in UTF-8, so a width
  // counted in bytes would break the lines sooner.
  narrow.StringVar(&lang, "lang", "", "", "Мова довідки та виводу консолі наприклад en-US ua-UA");
  // The help column starts at 22 (6 + "--lang string" 13 + 3), leaving 27 characters. "Мова
  // довідки та виводу" is 22 characters, and adding " консолі" would reach 30. "консолі наприклад
  // en-US" is 23, and adding " ua-UA" would reach 29.
  EXPECT_EQ(narrow.FlagUsagesWrapped(49),
            "      --lang string   Мова довідки та виводу\n"
            "                      консолі наприклад en-US\n"
            "                      ua-UA");
}

}  // namespace
}  // namespace velkor::platform::cli
