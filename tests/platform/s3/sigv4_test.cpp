/*
 * Checks the S3 request signer against botocore. The first test turns a table of requests into
 * JSON and pipes it to a Python script, run with python3, that signs each request with
 * S3SigV4Auth. It then signs the same method, host, path, query and headers with SignV4 at the
 * instant botocore put in X-Amz-Date, and compares the date, payload hash, Authorization and
 * session-token headers. EncodedPath and UrlQuery build the URL both sides share, and FromAmzDate
 * turns botocore's timestamp back into an Instant. The second test pins the encoding and hashing
 * helpers to fixed outputs.
 */
#include "platform/s3/sigv4.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/process.hpp"

namespace velkor::platform::s3 {
namespace {

// One row of the table. https changes only the URL handed to botocore, since SignV4 gets just the
// host. streamed signs with kUnsignedPayload instead of the body's hash, and an empty token means
// no session token, because the script passes None for it.
struct SignCase {
  std::string name;
  std::string method;
  bool https;
  std::string host;
  std::string bucket;
  std::string key;
  QueryParams query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool streamed;
  std::string token;
};

// botocore's S3SigV4Auth signs each case; we sign the same request at the
// instant it chose and must produce the same headers.
constexpr const char* kOracle = R"(
import sys, json
from botocore.awsrequest import AWSRequest
from botocore.auth import S3SigV4Auth
from botocore.credentials import Credentials
class Cfg: pass
out = []
for c in json.load(sys.stdin):
    req = AWSRequest(method=c["method"], url=c["url"], headers=c["headers"],
                     data=c["body"].encode() if c["body"] else None)
    if c["streamed"]:
        cfg = Cfg(); cfg.s3 = {"payload_signing_enabled": False}
        req.context["client_config"] = cfg
    creds = Credentials(c["ak"], c["sk"], c["token"] or None)
    S3SigV4Auth(creds, "s3", c["region"]).add_auth(req)
    out.append({"date": req.headers["X-Amz-Date"], "sha": req.headers["X-Amz-Content-SHA256"],
                "auth": req.headers["Authorization"]})
print(json.dumps(out))
)";

// The key is encoded with '/' kept, so "docs/report final.pdf" in bucket bkt becomes
// "/bkt/docs/report%20final.pdf".
std::string EncodedPath(const SignCase& c) { return "/" + c.bucket + "/" + UriEncode(c.key, true); }

// Builds the URL query in the order QueryParams yields its pairs, encoding '/' as well. A pair
// with an empty value is written as the bare key, so {versions, ""} then {key-marker, "k 1"} gives
// "?versions&key-marker=k%201"; no pairs give an empty string.
std::string UrlQuery(const QueryParams& q) {
  std::string out;
  for (const auto& [k, v] : q) {
    out += out.empty() ? "?" : "&";
    out += UriEncode(k, false);
    if (!v.empty()) out += "=" + UriEncode(v, false);
  }
  return out;
}

// Expects the X-Amz-Date layout with 'T' at index 8 and reorders it as RFC 3339, e.g.
// "20240102T030405Z" becomes "2024-01-02T03:04:05Z".
Instant FromAmzDate(const std::string& d) {
  std::string rfc = d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + "T" +
                    d.substr(9, 2) + ":" + d.substr(11, 2) + ":" + d.substr(13, 2) + "Z";
  return *ParseRFC3339(rfc);
}

TEST(SignV4Test, MatchesBotocoreForATableOfRequests) {
  // A non-empty XML body, so the complete case signs over the body's SHA-256 and not an empty
  // payload.
  const std::string xml =
      "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>\"a\"</ETag></Part>"
      "</CompleteMultipartUpload>";
  // Cases cover keys with spaces, '+', '%', '=', non-ASCII text and '//' or '/./' segments, query
  // values with '/', '+' and '=', empty query values, header values with runs of spaces, an
  // unsigned streamed payload and a session token.
  std::vector<SignCase> cases = {
      {"get-range",
       "GET",
       false,
       "127.0.0.1:9000",
       "bkt",
       "photos/2024/cat.jpg",
       {},
       {{"Range", "bytes=100-199"}},
       "",
       false,
       ""},
      {"put-meta-tags",
       "PUT",
       true,
       "s3.example.com",
       "bkt",
       "docs/report final.pdf",
       {},
       {{"Content-Type", "application/pdf"},
        {"x-amz-meta-owner", "Ann"},
        {"x-amz-meta-note", "  two   spaces  "},
        {"X-Amz-Tagging", "k1=v1&k2=v%202"},
        {"If-None-Match", "*"}},
       "",
       true,
       ""},
      {"key-plus-percent-equals",
       "HEAD",
       false,
       "127.0.0.1:9000",
       "bkt",
       "a+b%c=d",
       {},
       {},
       "",
       false,
       ""},
      {"key-utf8",
       "GET",
       false,
       "127.0.0.1:9000",
       "bkt",
       "ключ/€ und ü.txt",
       {},
       {},
       "",
       false,
       ""},
      {"key-double-slash",
       "GET",
       false,
       "127.0.0.1:9000",
       "bkt",
       "dir//sub/./x",
       {},
       {},
       "",
       false,
       ""},
      {"version-id",
       "GET",
       false,
       "127.0.0.1:9000",
       "bkt",
       "k",
       {{"versionId", "3/L4kqtJl+c=="}},
       {},
       "",
       false,
       ""},
      {"upload-part",
       "PUT",
       false,
       "127.0.0.1:9000",
       "bkt",
       "big.bin",
       {{"partNumber", "7"}, {"uploadId", "VXBsb2FkIElE/+="}},
       {},
       "part body bytes",
       false,
       ""},
      {"list-v2",
       "GET",
       false,
       "127.0.0.1:9000",
       "bkt",
       "",
       {{"list-type", "2"},
        {"prefix", "a b/"},
        {"delimiter", "/"},
        {"continuation-token", "1x/+=="},
        {"start-after", "a b/k~1"},
        {"max-keys", "3"},
        {"encoding-type", "url"}},
       {},
       "",
       false,
       ""},
      {"list-versions",
       "GET",
       false,
       "127.0.0.1:9000",
       "bkt",
       "",
       {{"versions", ""}, {"key-marker", "k 1"}, {"version-id-marker", "v+1"}},
       {},
       "",
       false,
       ""},
      {"initiate",
       "POST",
       false,
       "127.0.0.1:9000",
       "bkt",
       "obj",
       {{"uploads", ""}},
       {{"Content-Type", "application/octet-stream"}},
       "",
       false,
       ""},
      {"complete-session-token",
       "POST",
       true,
       "s3.eu-west-1.example.com",
       "bkt",
       "obj",
       {{"uploadId", "abc"}},
       {{"Content-Type", "application/xml"}},
       xml,
       false,
       "FQoGZXIvYXdzEBYaDH+/session=="},
  };
  const std::string ak = "AKIDEXAMPLE";
  const std::string sk = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
  const std::string region = "eu-west-1";

  nlohmann::json in = nlohmann::json::array();
  for (const auto& c : cases) {
    nlohmann::json h = nlohmann::json::object();
    for (const auto& [k, v] : c.headers) h[k] = v;
    // An empty key signs the bare bucket path with no trailing slash, as the list cases need.
    std::string path = c.key.empty() ? "/" + c.bucket : EncodedPath(c);
    in.push_back({{"method", c.method},
                  {"url", (c.https ? "https://" : "http://") + c.host + path + UrlQuery(c.query)},
                  {"headers", h},
                  {"body", c.body},
                  {"streamed", c.streamed},
                  {"ak", ak},
                  {"sk", sk},
                  {"token", c.token},
                  {"region", region}});
  }
  // Needs python3 with botocore importable. The JSON goes in on standard input, and the script
  // prints one result per case in the same order.
  auto run = velkor::testing::RunProcess({"python3", "-c", kOracle}, in.dump());
  ASSERT_TRUE(run.has_value()) << run.error().Text();
  ASSERT_EQ(run->exit_code, 0) << run->err;
  nlohmann::json want = nlohmann::json::parse(run->out);
  // Equal sizes let the loop below index want[i] for every case.
  ASSERT_EQ(want.size(), cases.size());

  for (size_t i = 0; i < cases.size(); ++i) {
    const SignCase& c = cases[i];
    SCOPED_TRACE(c.name);
    Headers h;
    for (const auto& [k, v] : c.headers) h.Add(k, v);
    std::string path = c.key.empty() ? "/" + c.bucket : EncodedPath(c);
    // The same choice the script makes: streamed cases sign the unsigned-payload marker, the
    // others the hex SHA-256 of the body.
    std::string hash = c.streamed ? std::string(kUnsignedPayload) : Sha256Hex(c.body);
    // Signing at botocore's own timestamp makes the date in the credential scope identical, so any
    // difference in Authorization comes from canonicalisation.
    SignV4({c.method, c.host, path, c.query}, h, {ak, sk, c.token}, region, "s3",
           FromAmzDate(want[i]["date"]), hash);
    EXPECT_EQ(h.Get("X-Amz-Date"), want[i]["date"].get<std::string>());
    EXPECT_EQ(h.Get("X-Amz-Content-SHA256"), want[i]["sha"].get<std::string>());
    EXPECT_EQ(h.Get("Authorization"), want[i]["auth"].get<std::string>());
    // Cases without a token expect this header to read back empty.
    EXPECT_EQ(h.Get("X-Amz-Security-Token"), c.token);
  }
}

// With true, '/' and '~' stay literal while space, '+', '%', '=' and the UTF-8 bytes of 'ü' are
// percent-encoded; with false, '/' becomes %2F. CanonicalQuery sorts by key and writes an empty
// value as "uploads=".
TEST(SignV4Test, EncodingsFollowTheSigningRules) {
  EXPECT_EQ(UriEncode("a b+c%/d~e=ü", true), "a%20b%2Bc%25/d~e%3D%C3%BC");
  EXPECT_EQ(UriEncode("a/b", false), "a%2Fb");
  EXPECT_EQ(CanonicalQuery({{"b", "2"}, {"a", "x y"}, {"uploads", ""}}), "a=x%20y&b=2&uploads=");
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Base64("\x01\x02\x03\x04"), "AQIDBA==");
}

}  // namespace
}  // namespace velkor::platform::s3
