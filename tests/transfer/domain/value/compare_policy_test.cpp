/*
 * Checks NewPolicyComparator: which policy strings it accepts, how it reports bad policies and bad
 * skip patterns, and which keys its skip list matches. It also checks when Equal treats a source
 * and destination object as the same under each policy. Equal takes size, ETag, mtime and MD5 for
 * the source, then the same four for the destination.
 */
#include "transfer/domain/value/compare_policy.hpp"

#include <gtest/gtest.h>

namespace velkor::value {
namespace {

TEST(ComparePolicyTest, ParsesPolicy) {
  // Outer whitespace and letter case are ignored. The error quotes the input unchanged and refuses
  // a space after the comma, an unknown second part, or a single part.
  auto ok = NewPolicyComparator("  Size,ETag ", {});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ((*ok)->Policy, kPolicySizeETag);
  EXPECT_EQ((*NewPolicyComparator("SIZE,MTIME", {}))->Policy, kPolicySizeMtime);

  const std::pair<const char*, const char*> bad[] = {
      {"size", "unsupported compare policy \"size\""},
      {"", "unsupported compare policy \"\""},
      {" size,md5", "unsupported compare policy \" size,md5\""},
      {"size, etag", "unsupported compare policy \"size, etag\""},
  };
  for (const auto& [in, msg] : bad) {
    auto got = NewPolicyComparator(in, {});
    ASSERT_FALSE(got.has_value()) << in;
    EXPECT_EQ(got.error().Text(), msg);
  }
}

TEST(ComparePolicyTest, BadPatternFailsWithTheLibraryError) {
  // Both the "regex:" and "re:" prefixes compile their pattern, and a compile failure carries the
  // regex library's own message.
  auto got = NewPolicyComparator("size,etag", {"regex:("});
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().Text().find("missing )"), std::string::npos) << got.error().Text();
  EXPECT_FALSE(NewPolicyComparator("size,etag", {"re:[a-"}).has_value());
}

TEST(ComparePolicyTest, SkipList) {
  auto c = *NewPolicyComparator("size,etag", {".md5", "regex:^tmp/", "re:\\.bak$", "regex:x"});
  // Only plain entries stay in Skip. Prefixed entries become patterns searched anywhere in the
  // key, so "^tmp/" misses "a/tmp/y" but "x" matches "gex:x".
  EXPECT_EQ(c->Skip, std::vector<std::string>{".md5"});
  const std::pair<const char*, bool> keys[] = {
      {"a/b.md5", true}, {"tmp/x", true}, {"a/tmp/y", false}, {"a.bak", true},
      {"a.bak2", false}, {"gex:x", true}, {"plain", false},
  };
  for (const auto& [key, want] : keys) EXPECT_EQ(c->IsSkip(key), want) << key;

  // "regex:" wins over "re:": the pattern is "x", not "gex:x".
  auto only = *NewPolicyComparator("size,etag", {"regex:x"});
  EXPECT_TRUE(only->IsSkip("x"));

  // An empty entry skips every key, the empty key too.
  auto all = *NewPolicyComparator("size,etag", {""});
  EXPECT_TRUE(all->IsSkip("anything"));
  EXPECT_TRUE(all->IsSkip(""));
}

TEST(ComparePolicyTest, SizeETagEquality) {
  auto c = *NewPolicyComparator("size,etag", {});
  struct Case {
    const char* name;
    int64_t ss;
    const char* se;
    int64_t sm;
    const char* s5;
    int64_t ds;
    const char* de;
    int64_t dm;
    const char* d5;
    bool want;
  };
  // Equal MD5s settle it even when ETags differ. Otherwise one side's ETag may match the other's
  // MD5 or ETag after a "-1" or "1-" part count is dropped. Two-part and quoted ETags compare
  // unchanged and case counts. An empty source ETag falls back to comparing mtimes.
  const Case cases[] = {
      {"md5s equal", 10, "x", 1, "m", 10, "y", 2, "m", true},
      {"sizes differ", 10, "abc", 1, "abc", 11, "abc", 1, "abc", false},
      {"src etag vs dst md5", 10, "abc", 1, "", 10, "zzz", 2, "abc", true},
      {"src md5 vs dst etag", 10, "q", 1, "abc", 10, "abc", 2, "", true},
      {"one-part multipart etag", 10, "abc-1", 1, "", 10, "", 2, "abc", true},
      {"part count first", 10, "1-abc", 1, "", 10, "", 2, "abc", true},
      {"dst multipart etag vs src md5", 10, "", 1, "abc", 10, "abc-1", 2, "", true},
      {"etag vs etag -1", 10, "abc-1", 1, "", 10, "abc", 2, "", true},
      {"two-part etag not trimmed", 10, "abc-2", 1, "", 10, "", 2, "abc", false},
      {"empty src etag, same times", 10, "", 5, "", 10, "x", 5, "", true},
      {"empty src etag, other times", 10, "", 5, "", 10, "x", 6, "", false},
      {"no case folding", 10, "abc", 1, "", 10, "ABC", 1, "", false},
      {"quoted etags compare byte for byte", 10, "\"a\"", 1, "", 10, "\"a\"", 9, "", true},
      {"identical -1 etags", 10, "abc-1", 1, "", 10, "abc-1", 9, "", true},
      {"quoted vs bare", 10, "\"abc\"", 1, "", 10, "", 2, "abc", false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(c->Equal(k.ss, k.se, k.sm, k.s5, k.ds, k.de, k.dm, k.d5), k.want) << k.name;
  }
}

TEST(ComparePolicyTest, SizeMtimeIgnoresETags) {
  // Under size,mtime only size and mtime count; differing ETags and MD5s are ignored.
  auto c = *NewPolicyComparator("size,mtime", {});
  EXPECT_TRUE(c->Equal(10, "a", 5, "x", 10, "b", 5, "y"));
  EXPECT_FALSE(c->Equal(10, "a", 5, "", 10, "a", 6, ""));
  EXPECT_FALSE(c->Equal(10, "a", 5, "", 11, "a", 5, ""));
}

}  // namespace
}  // namespace velkor::value
