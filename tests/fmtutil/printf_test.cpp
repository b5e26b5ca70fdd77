/*
 * Checks Sprintf and FormatValue over JSON arguments, whose output follows Go's fmt conventions
 * such as <nil>, map[...] and %!d(MISSING). It covers the default form of each JSON kind, verbs
 * with width, zero padding, left alignment and precision, and the markers for missing arguments
 * and a dangling percent. It also checks that control characters are removed from arguments but
 * kept in the format string.
 */
#include "fmtutil/printf.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velkor::fmtutil {
namespace {

using nlohmann::json;

// Floats use a shortest %g-like form, switching to an exponent at 1e6 and below 1e-4. Objects
// print as map with their keys sorted, so "a" comes before "z". Absent() prints like null.
TEST(FmtPrintfTest, DefaultForms) {
  const std::vector<std::pair<json, std::string>> cases = {
      {"a.txt", "a.txt"},
      {int64_t{-42}, "-42"},
      {uint64_t{18446744073709551615ULL}, "18446744073709551615"},
      {0.5, "0.5"},
      {3.0, "3"},
      {123456.0, "123456"},
      {1e6, "1e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {true, "true"},
      {nullptr, "<nil>"},
      {Absent(), "<nil>"},
      {json::array({1, "b"}), "[1 b]"},
      {json{{"z", 1}, {"a", json::array()}}, "map[a:[] z:1]"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(FormatValue(value), want) << value.dump();
}

// A value whose kind does not match its verb prints in its default form with no error marker.
// Width counts characters, not bytes, so "é" gets two spaces of padding. Extra arguments are
// ignored silently.
TEST(FmtPrintfTest, Verbs) {
  EXPECT_EQ(Sprintf("Completed: %v (%v bytes in %.2fs, %s, worker %v)",
                    {"a.txt", 2048, 0.5, "single-part", "Thread - 3"}),
            "Completed: a.txt (2048 bytes in 0.50s, single-part, worker Thread - 3)");
  EXPECT_EQ(Sprintf("%d%% of %q", {7, "x\"y"}), "7% of \"x\\\"y\"");
  // Another kind than the verb expects shows the value's default form.
  EXPECT_EQ(Sprintf("%d|%.2f|%s|%q", {"3.5", Absent(), 12, 1}), "3.5|<nil>|12|1");
  EXPECT_EQ(Sprintf("[%5v][%-3v][%03d][%-4s]", {"ab", "é", -4, "xy"}), "[   ab][é  ][-04][xy  ]");
  EXPECT_EQ(Sprintf("%v and %d", {"only"}), "only and %!d(MISSING)");
  EXPECT_EQ(Sprintf("none", {1, 2}), "none");
  EXPECT_EQ(Sprintf("ends with %", {}), "ends with %!(NOVERB)");
}

// ESC, CR, LF, BEL and the two-byte C1 character are removed from arguments, including inside
// arrays. StripControl drops DEL, turns the invalid byte 0xff into U+FFFD and keeps valid
// multibyte text.
TEST(FmtPrintfTest, ArgumentsLoseControlCharactersButTheFormatKeepsItsOwn) {
  EXPECT_EQ(Sprintf("\n%v\t%v\n", {"evil\x1b[2Jkey\r\n", json::array({"a\x07", "b\xc2\x9b"})}),
            "\nevil[2Jkey\t[a b]\n");
  EXPECT_EQ(StripControl("ok \xff bad \x7f del ✓"), "ok \xEF\xBF\xBD bad  del ✓");
}

}  // namespace
}  // namespace velkor::fmtutil
