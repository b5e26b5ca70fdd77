// AWS Signature Version 4 request signing (header form) and the encodings it
// needs. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/s3/http.hpp"
#include "platform/time.hpp"

namespace velkor::platform::s3 {

// The payload hash of a streamed body that is not hashed in advance.
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// Percent-encodes everything but A-Z a-z 0-9 - _ . ~ (and "/" when
// `keep_slash`), upper-case hex, as SigV4 requires.
std::string UriEncode(std::string_view s, bool keep_slash);
// "k=v&..." with keys and values encoded, sorted by key then value.
std::string CanonicalQuery(const QueryParams& params);
std::string Sha256Hex(std::string_view data);
std::string HmacSha256(std::string_view key, std::string_view data);
std::string Base64(std::string_view raw);
// "20060102T150405Z".
std::string AmzDate(Instant t);

struct SigningKeys {
  std::string access_key;
  std::string secret_key;
  std::string session_token;
};

// What is signed: the request line parts as they go on the wire.
struct SignRequest {
  std::string method;
  // "host" or "host:port" as sent in the Host header.
  std::string host;
  // Already percent-encoded path, starting with "/".
  std::string encoded_path;
  QueryParams query;
};

// Adds X-Amz-Date, X-Amz-Content-SHA256 (when `payload_hash` is not empty),
// X-Amz-Security-Token (when there is a token) and Authorization to
// `headers`. Every header present is signed but for hop-by-hop ones
// (Connection, Expect, Transfer-Encoding, ...), User-Agent and
// Authorization; Host is always signed.
void SignV4(const SignRequest& req, Headers& headers, const SigningKeys& keys,
            std::string_view region, std::string_view service, Instant now,
            std::string_view payload_hash);

}  // namespace velkor::platform::s3
