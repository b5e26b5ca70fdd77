#include "platform/s3/http.hpp"

#include <gtest/gtest.h>

namespace velkor::platform::s3 {
namespace {

// Header values can come from another store's metadata: a line break must
// never become a header of its own. The request is refused before any
// connection (nothing listens on port 1).
TEST(CurlTransportTest, RefusesHeadersWithLineBreaks) {
  auto transport = NewCurlTransport(TransportOptions{});
  const std::pair<std::string, std::string> bad[] = {
      {"x-amz-meta-a", "ok\r\nx-amz-acl: public-read"},
      {"x-amz-meta-b", "line\nbreak"},
      {"x-amz-meta-c", std::string("nul\0byte", 8)},
      {"bad name", "v"},
      {"x-amz-meta-d:e", "v"},
  };
  for (const auto& [name, value] : bad) {
    HttpRequest req;
    req.url = "http://127.0.0.1:1/bucket/key";
    req.headers.Add(name, value);
    auto res = transport->RoundTrip(Context::Background(), req);
    ASSERT_FALSE(res.has_value()) << name;
    EXPECT_NE(res.error().Text().find("invalid HTTP header"), std::string::npos) << name;
    EXPECT_EQ(res.error().Text().find("public-read"), std::string::npos);  // value not echoed
  }
}

}  // namespace
}  // namespace velkor::platform::s3
