#include "platform/strings.hpp"

#include <gtest/gtest.h>

namespace velkor {
namespace {

TEST(StringsTest, TrimAndFieldsUseUnicodeWhiteSpace) {
  EXPECT_EQ(TrimSpace(" \t\u00a0abc\u3000\n"), "abc");
  EXPECT_EQ(TrimSpace("\u2003"), "");
  EXPECT_EQ(TrimSpace("a b"), "a b");
  // A multi-byte letter at either end is not white space.
  EXPECT_EQ(TrimSpace("\u00e9 x \u00e9"), "\u00e9 x \u00e9");
  // Invalid UTF-8 is kept as it is.
  EXPECT_EQ(TrimSpace("\xff "), "\xff");

  EXPECT_EQ(Fields("  a \t b\u2028c\u00a0 "), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_TRUE(Fields(" \u3000 ").empty());
  EXPECT_EQ(ToLowerASCII("EN-us \u00c9"), "en-us \u00c9");
}

TEST(StringsTest, ToLowerMapsEveryScriptAndKeepsInvalidBytes) {
  EXPECT_EQ(ToLower("Photo.JPG"), "photo.jpg");
  EXPECT_EQ(ToLower("\u00c4.txt \u0424\u0410\u0419\u041b"), "\u00e4.txt \u0444\u0430\u0439\u043b");
  EXPECT_EQ(ToLower("A\xff"
                    "B"),
            "a\xff"
            "b");
}

}  // namespace
}  // namespace velkor
