// The configuration file: reading, variable expansion, decoding, and the
// merge into a command's flags (command line, then file, then default).
#include "config/config.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace velkor::config {
namespace {

using velkor::testing::TempDir;

using velkor::testing::ScopedEnv;

TEST(ConfigExpandEnvTest, Forms) {
  // The variable named "1" exists so the "$1z" row shows that a digit name ends after one
  // character.
  ScopedEnv a("VK_A", "alpha"), unset("VK_UNSET", std::nullopt), one("1", "one");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"x: $VK_A", "x: alpha"},
      {"x: ${VK_A}b", "x: alphab"},
      {"x: $VK_Ab", "x: "},  // the name runs on: VK_Ab is unset
      {"x: $VK_UNSET.", "x: ."},
      {"x: ${VK_UNSET}", "x: "},
      {"x: ${}y", "x: y"},
      {"x: ${VK_A", "x: VK_A"},  // an unclosed brace: "${" goes, the rest stays
      {"x: $1z", "x: onez"},     // one digit is a name
      {"x: $$", "x: "},          // "$" is a one-character name (unset)
      {"x: $ y", "x: $ y"},
      {"x: \"$\"", "x: \"$\""},
      {"x: a$", "x: a$"},
      {"# $VK_A\nx: '$VK_A'", "# alpha\nx: 'alpha'"},  // comments and quotes too
      {"p: pa$$word", "p: paword"},                    // no escape, as documented
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandEnv(c.in), c.out) << c.in;
}

// Unknown keys inside a section and an unknown top-level section are both ignored. ${VK_GONE} is
// unset and expands to empty. Optional fields tell "absent" apart from "false" or "0".
TEST(ConfigLoadTest, DecodesEverySectionAndIgnoresUnknownKeys) {
  TempDir dir;
  ScopedEnv secret("VK_SECRET", "s3cr3t"), gone("VK_GONE", std::nullopt);
  auto path = dir.Write("c.yaml", R"(
source:
  url: s3://src/prefix
  secure: false
  secret_key: ${VK_SECRET}
  session_token: ${VK_GONE}
  unknown_key: 1
destination:
  url: /backup
  disable_keepalive: true
policy:
  skip: [a, b]
options:
  parallel: 8
  multipart_threshold: 5368709120
  incremental: false
  retry_backoff: 1s
rate_limit:
  rps: 2.5
status:
  drain_timeout: 0
hooks:
  notify:
    - https://example.invalid/hook
surprise:
  anything: goes
)");
  auto f = Load(path.string());
  ASSERT_TRUE(f.has_value()) << f.error().Text();
  EXPECT_EQ(f->Source.URL, "s3://src/prefix");
  EXPECT_EQ(f->Source.Secure, std::optional<bool>(false));
  EXPECT_EQ(f->Source.SecretKey, "s3cr3t");
  EXPECT_EQ(f->Source.SessionToken, "");
  EXPECT_FALSE(f->Source.DisableKeepAlive.has_value());
  EXPECT_EQ(f->Destination.DisableKeepAlive, std::optional<bool>(true));
  EXPECT_EQ(f->Policy.Skip, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(f->Options.Parallel, std::optional<int>(8));
  // 5368709120 is larger than 2147483647, so the threshold needs a 64-bit field.
  EXPECT_EQ(f->Options.MultipartThreshold, std::optional<int64_t>(5368709120));
  EXPECT_EQ(f->Options.Incremental, std::optional<bool>(false));
  EXPECT_EQ(f->Options.RetryBackoff, "1s");
  EXPECT_EQ(f->RateLimit.RPS, std::optional<double>(2.5));
  // A drain_timeout of 0 is present, so it loads as 0 and not as empty.
  EXPECT_EQ(f->Status.DrainTimeout, std::optional<int>(0));
  EXPECT_EQ(f->Hooks.Notify, (std::vector<std::string>{"https://example.invalid/hook"}));
}

TEST(ConfigLoadTest, Failures) {
  TempDir dir;
  auto missing = (dir.path() / "none.yaml").string();
  auto r = Load(missing);
  ASSERT_FALSE(r.has_value());
  // rfind with position 0 tests for a prefix. A read failure gets "read config file <path>: ".
  EXPECT_EQ(r.error().Text().rfind("read config file " + missing + ": ", 0), 0u)
      << r.error().Text();

  // Broken YAML, a non-number, text where a list belongs and text where a section belongs all fail
  // with the parse prefix.
  for (const char* text : {"options: [unclosed", "options:\n  parallel: many",
                           "policy:\n  skip: one-text-not-a-list", "source: just-text"}) {
    auto path = dir.Write("bad.yaml", text).string();
    auto bad = Load(path);
    ASSERT_FALSE(bad.has_value()) << text;
    EXPECT_EQ(bad.error().Text().rfind("parse config file " + path + ": ", 0), 0u)
        << bad.error().Text();
  }
  // An empty file loads without error.
  auto empty = Load(dir.Write("empty.yaml", "").string());
  EXPECT_TRUE(empty.has_value());
}

// A flag set as a command would have it: defined names, what the user gave,
// and every set recorded in order.
class FakeFlags : public FlagSet {
 public:
  // Every flag the user gave starts out marked as changed, as typed flags would be.
  FakeFlags(std::set<std::string> defined, std::map<std::string, std::string> given)
      : defined_(std::move(defined)), values_(std::move(given)) {
    for (const auto& [name, v] : values_) changed_.insert(name);
  }
  bool Defined(const std::string& name) const override { return defined_.count(name) > 0; }
  bool Changed(const std::string& name) const override { return changed_.count(name) > 0; }
  // Refusal depends only on the value, whatever the name. An accepted set is recorded as
  // "name=value" and marks the flag changed.
  Error Set(const std::string& name, const std::string& value) override {
    if (refuse_.count(value) > 0) return Error::New("invalid argument " + value);
    sets_.push_back(name + "=" + value);
    changed_.insert(name);
    return Error();
  }
  std::set<std::string> defined_, changed_, refuse_;
  std::map<std::string, std::string> values_;
  std::vector<std::string> sets_;
};

// The command line already gave parallel and skip, so the file's 8 and [a, b] are not applied.
// False is still applied because the optional holds a value. Empty text, an empty optional, and
// on-key (not defined here) are skipped. 1e6 becomes "1e+06" through FormatFloat, and 5<<30 is
// 5368709120.
TEST(ConfigApplyToFlagsTest, CommandLineWinsThenFileThenDefault) {
  File f;
  f.Options.Parallel = 8;
  f.Source.Secure = false;
  f.Source.Region = "";  // empty text: not applied
  f.Options.SkipTags = std::nullopt;
  f.Policy.Skip = {"a", "b"};
  f.Hooks.OnKey = "echo key";  // no such flag on this command
  f.RateLimit.RPS = 1e6;
  f.Options.MultipartThreshold = int64_t{5} << 30;

  FakeFlags given({"parallel", "source-secure", "source-region", "skip-tags", "skip", "rps",
                   "multipart-threshold"},
                  {{"parallel", "2"}, {"skip", "x"}});
  ASSERT_FALSE(ApplyToFlags(f, given));
  EXPECT_EQ(given.sets_, (std::vector<std::string>{"source-secure=false",
                                                   "multipart-threshold=5368709120", "rps=1e+06"}));

  FakeFlags plain({"parallel", "skip", "on-key"}, {});
  ASSERT_FALSE(ApplyToFlags(f, plain));
  // A list gives one Set per element, in order, before parallel.
  EXPECT_EQ(plain.sets_,
            (std::vector<std::string>{"skip=a", "skip=b", "parallel=8", "on-key=echo key"}));
  EXPECT_TRUE(plain.Changed("parallel"));  // the file's value counts as given
}

// Skip is applied before retry, so the refused "bad" stops the merge: retry stays unset and
// "never" is never applied. A refused list element becomes an error with the "set skip flag: "
// prefix.
TEST(ConfigApplyToFlagsTest, RefusedValues) {
  File f;
  f.Options.Retry = 3;
  f.Options.RetryBackoff = "soon";
  f.Policy.Skip = {"ok", "bad", "never"};
  FakeFlags flags({"retry", "retry-backoff", "skip"}, {});
  flags.refuse_ = {"soon", "bad"};
  Error err = ApplyToFlags(f, flags);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "set skip flag: invalid argument bad");
  EXPECT_EQ(flags.sets_, (std::vector<std::string>{"skip=ok"}));  // the merge stopped there

  File n;
  // A refused single value does not stop the merge: retry is still set and the error comes from
  // notify.
  n.Options.RetryBackoff = "soon";  // refused scalar: skipped quietly
  n.Options.Retry = 3;
  n.Hooks.Notify = {"bad"};
  FakeFlags more({"retry", "retry-backoff", "notify"}, {});
  more.refuse_ = {"soon", "bad"};
  err = ApplyToFlags(n, more);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "set notify flag: invalid argument bad");
  EXPECT_EQ(more.sets_, (std::vector<std::string>{"retry=3"}));
}

// The shortest digits that read back to the same value. Exponent form is used when the decimal
// exponent is 6 or more, or below -4, with at least two exponent digits: 123456 stays plain, while
// 1234567 becomes 1.234567e+06.
TEST(ConfigFormatFloatTest, ShortestFormWithGoExponentRule) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {2.5, "2.5"},          {1e6, "1e+06"},
      {123456, "123456"},    {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},    {0.00001, "1e-05"},
      {0.1, "0.1"},          {100, "100"},
      {-3.25, "-3.25"},      {0, "0"},
      {1.5e300, "1.5e+300"}, {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.v), c.text) << c.v;
}

}  // namespace
}  // namespace velkor::config
