#include "transfer/domain/service/metadata/metadata.hpp"

#include <gtest/gtest.h>

namespace velkor::metadata {
namespace {

TEST(MetadataTest, Encode) {
  struct Case {
    model::StringMap in;
    std::string out;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"b", "2"}, {"a", "1"}}, R"({"a":"1","b":"2"})"},
      {{{"k", "say \"hi\"\n"}}, R"({"k":"say \"hi\"\n"})"},
      {{{"h", "<a&b>"}}, R"({"h":"\u003ca\u0026b\u003e"})"},
      {{{"u", "кіт"}}, "{\"u\":\"кіт\"}"},
  };
  for (const Case& c : cases) {
    auto got = EncodeMetadata(c.in);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.out);
    auto back = DecodeMetadata(*got);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.in);
  }
}

TEST(MetadataTest, DecodeRefusesGarbage) {
  EXPECT_FALSE(DecodeMetadata("{").has_value());
  EXPECT_FALSE(DecodeMetadata("[1]").has_value());
  // Values must be strings, so a number value is refused.
  EXPECT_FALSE(DecodeMetadata(R"({"a":1})").has_value());
}

}  // namespace
}  // namespace velkor::metadata
