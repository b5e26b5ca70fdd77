/*
 * Implements SigV4 header signing from small stateless encoders: percent-encoding, a sorted query
 * string, hex SHA-256, raw HMAC, Base64 and a compact UTC timestamp. SignV4 first writes the date,
 * payload-hash and token headers into the caller's Headers so that they are signed too. It then
 * builds the canonical request from the host and every header that is not skipped, and hashes it
 * into the string to sign. It derives the key by chaining HMACs over day, region, service and
 * "aws4_request", and finally sets Authorization.
 */
#include "platform/s3/sigv4.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>

namespace velkor::platform::s3 {

// Works on unsigned bytes, so every byte of a multi-byte character is escaped on its own; the
// reserve covers the worst case of three output bytes per input byte.
std::string UriEncode(std::string_view s, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' ||
        (keep_slash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // High nibble, then low nibble: '/' (0x2F) without keep_slash becomes "%2F".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string CanonicalQuery(const QueryParams& params) {
  std::vector<std::pair<std::string, std::string>> enc;
  enc.reserve(params.size());
  // Encoding happens before sorting, so the order is by encoded bytes; an empty value still
  // produces "k=".
  for (const auto& [k, v] : params) enc.emplace_back(UriEncode(k, false), UriEncode(v, false));
  // Pairs compare by key, then by value, so repeated keys are ordered by value:
  // {"b","1"},{"a","2"},{"a","1"} gives "a=1&a=2&b=1".
  std::sort(enc.begin(), enc.end());
  std::string out;
  for (const auto& [k, v] : enc) {
    if (!out.empty()) out.push_back('&');
    out += k;
    out.push_back('=');
    out += v;
  }
  return out;
}

std::string Sha256Hex(std::string_view data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  // Digest of 32 bytes, rendered below as 64 lower-case hex characters.
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : md) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &len);
  // Returns the raw digest bytes rather than hex, because SignV4 feeds each result back in as the
  // next key.
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string Base64(std::string_view raw) {
  // EVP_EncodeBlock writes four characters per started 3-byte group plus a terminating NUL, hence
  // the +1; for 5 bytes the buffer is 9 and n is 8.
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(raw.data()),
                          static_cast<int>(raw.size()));
  // Trims the buffer to the returned length, which drops the NUL.
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string AmzDate(Instant t) {
  // Sub-second precision is dropped, and gmtime_r converts to UTC without shared static state.
  std::time_t secs = static_cast<std::time_t>(t.Unix());
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

namespace {

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Trims and folds runs of white space into one space.
std::string CanonicalValue(std::string_view v) {
  std::string out;
  bool space = false;
  for (unsigned char c : v) {
    if (std::isspace(c)) {
      // A pending space is only recorded once output exists, so leading white space vanishes.
      space = !out.empty();
      continue;
    }
    // The pending space is only emitted before a following non-space byte, so trailing white space
    // vanishes: "  a \t b  " becomes "a b".
    if (space) out.push_back(' ');
    space = false;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// Hop-by-hop and client-chosen headers a proxy may change.
bool Unsigned(std::string_view lower_name) {
  static constexpr std::string_view kSkip[] = {"authorization",
                                               "connection",
                                               "expect",
                                               "keep-alive",
                                               "proxy-authenticate",
                                               "proxy-authorization",
                                               "te",
                                               "trailer",
                                               "transfer-encoding",
                                               "upgrade",
                                               "user-agent",
                                               "x-amzn-trace-id"};
  for (std::string_view s : kSkip) {
    // Matches against names that the caller has already lower-cased.
    if (s == lower_name) return true;
  }
  return false;
}

}  // namespace

void SignV4(const SignRequest& req, Headers& headers, const SigningKeys& keys,
            std::string_view region, std::string_view service, Instant now,
            std::string_view payload_hash) {
  std::string amz_date = AmzDate(now);
  // The first eight characters (YYYYMMDD) form the scope day and the first key-derivation input.
  std::string day = amz_date.substr(0, 8);
  // These are set before the headers are collected below, so they are signed; Set also keeps
  // re-signing from duplicating them.
  headers.Set("X-Amz-Date", amz_date);
  if (!payload_hash.empty()) headers.Set("X-Amz-Content-SHA256", std::string(payload_hash));
  if (!keys.session_token.empty()) headers.Set("X-Amz-Security-Token", keys.session_token);

  std::map<std::string, std::string> canon;
  // Host comes from req.host, and any host entry in headers is skipped, so it is signed once with
  // this value.
  canon["host"] = req.host;
  for (const auto& [k, v] : headers.All()) {
    std::string name = LowerAscii(k);
    if (Unsigned(name) || name == "host") continue;
    // The std::map yields the sorted name order that SigV4 needs; repeated names are merged into
    // one comma-joined value in header order.
    auto [it, fresh] = canon.emplace(name, CanonicalValue(v));
    if (!fresh) {
      it->second.push_back(',');
      it->second.append(CanonicalValue(v));
    }
  }
  std::string canonical_headers;
  std::string signed_headers;
  for (const auto& [k, v] : canon) {
    // Each line ends in "\n", and the format below adds another, which leaves a blank line before
    // the signed-header list.
    canonical_headers += k + ":" + v + "\n";
    if (!signed_headers.empty()) signed_headers.push_back(';');
    signed_headers += k;
  }
  // With an empty payload_hash, no content header was set, but the canonical request still carries
  // the hash of an empty body.
  std::string hash = payload_hash.empty() ? Sha256Hex("") : std::string(payload_hash);
  std::string canonical_request =
      fmt::format("{}\n{}\n{}\n{}\n{}\n{}", req.method, req.encoded_path, CanonicalQuery(req.query),
                  canonical_headers, signed_headers, hash);
  std::string scope = fmt::format("{}/{}/{}/aws4_request", day, region, service);
  std::string to_sign =
      fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", amz_date, scope, Sha256Hex(canonical_request));
  // The derived key depends only on the secret, day, region and service, so it stays the same for
  // a whole day.
  std::string k = HmacSha256("AWS4" + keys.secret_key, day);
  k = HmacSha256(k, region);
  k = HmacSha256(k, service);
  k = HmacSha256(k, "aws4_request");
  std::string sig = HmacSha256(k, to_sign);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string sig_hex;
  for (unsigned char c : sig) {
    sig_hex.push_back(kHex[c >> 4]);
    sig_hex.push_back(kHex[c & 15]);
  }
  // Replaces any earlier Authorization; because that name is skipped above, an old signature never
  // enters the new one.
  headers.Set("Authorization",
              fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}",
                          keys.access_key, scope, signed_headers, sig_hex));
}

}  // namespace velkor::platform::s3
