// Password-based JWE in compact form, as the file keyring stores its items:
// key wrapping PBES2-HS256+A128KW (PBKDF2-HMAC-SHA256 derived key, AES key
// wrap) and content encryption A256GCM. Every call draws a fresh salt,
// content key and IV from OpenSSL's random generator.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace velkor::secrets {

// Base64 text of `raw`: the standard alphabet with padding, or the URL-safe
// alphabet without padding. Decoding accepts only that same form.
std::string EncodeBase64(std::string_view raw, bool url);
bool DecodeBase64(std::string_view text, bool url, std::string& out);

// PBKDF2 iterations written into new tokens ("p2c").
inline constexpr int kJWEIterations = 100'000;

Result<std::string> EncryptJWE(std::string_view plaintext, std::string_view password,
                               int iterations = kJWEIterations);
// Fails on any other algorithm, a damaged token or a wrong password; the
// error never carries the password or the plaintext.
Result<std::string> DecryptJWE(std::string_view token, std::string_view password);

}  // namespace velkor::secrets
