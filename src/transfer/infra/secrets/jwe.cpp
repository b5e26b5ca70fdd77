/*
 * Builds and opens password-protected compact JWE tokens, and supplies the base64 codec they use.
 * EncryptJWE draws a salt, a content key and an IV, and writes the header. It derives a
 * key-wrapping key from the password with DeriveKEK, wraps the content key with KeyWrap, and
 * encrypts the plaintext with GCM, using the encoded header as associated data. DecryptJWE splits
 * the five parts, checks the header and the sizes, then runs the same steps in reverse. A wrong
 * password shows up as a failed unwrap. Keys sit in Wiped holders so they are cleansed when those
 * go out of scope.
 */
#include "transfer/infra/secrets/jwe.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

namespace velkor::secrets {

namespace {

using Bytes = std::vector<unsigned char>;

// DecryptJWE refuses any token whose alg or enc differs from these, and kAlg also begins the
// PBKDF2 salt.
constexpr std::string_view kAlg = "PBES2-HS256+A128KW";
constexpr std::string_view kEnc = "A256GCM";
// Salt length for new tokens; decryption accepts any p2s of 8 bytes or more.
constexpr size_t kSaltSize = 16;
constexpr size_t kKEKSize = 16;  // A128KW
// Wrapping adds 8 bytes, so a wrapped content key must be 40 bytes, which DecryptJWE checks.
constexpr size_t kCEKSize = 32;  // A256GCM
// DecryptJWE requires exactly these nonce and tag lengths.
constexpr size_t kIVSize = 12;
constexpr size_t kTagSize = 16;
// A token asking for more work than this is refused rather than run.
constexpr int64_t kMaxIterations = 10'000'000;

// Lets unique_ptr free the OpenSSL cipher context on every return path.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Wipes key material when it goes out of scope.
struct Wiped {
  Bytes b;
  ~Wiped() {
    if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
  }
};

// Both overloads give URL-safe base64 without padding, the form every JWE part takes.
std::string B64URL(const Bytes& b) {
  return EncodeBase64(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), true);
}
std::string B64URL(std::string_view s) { return EncodeBase64(s, true); }

// On failure `out` is left as it was, since it is only assigned after a successful decode.
bool UnB64URL(std::string_view s, Bytes& out) {
  std::string raw;
  if (!DecodeBase64(s, true, raw)) return false;
  out.assign(raw.begin(), raw.end());
  return true;
}

Error Crypto(std::string_view what) { return Error::New(std::string(what) + " failed"); }

Result<Bytes> Random(size_t n) {
  Bytes b(n);
  if (RAND_bytes(b.data(), static_cast<int>(n)) != 1) return Fail(Crypto("random"));
  return b;
}

// The key-wrapping key: PBKDF2 over the salt input UTF8(alg) || 0 || p2s.
Result<Wiped> DeriveKEK(std::string_view password, const Bytes& p2s, int iterations) {
  // Example: kAlg has 18 characters, so with a 16-byte p2s the salt is 18 + 1 + 16 = 35 bytes.
  Bytes salt(kAlg.begin(), kAlg.end());
  salt.push_back(0);
  salt.insert(salt.end(), p2s.begin(), p2s.end());
  Wiped kek{Bytes(kKEKSize)};
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(kKEKSize), kek.b.data()) != 1) {
    return Fail(Crypto("key derivation"));
  }
  return kek;
}

// AES key wrap (RFC 3394); unwrap fails when the integrity check does not
// hold, which is how a wrong password shows.
Result<Bytes> KeyWrap(const Bytes& kek, const Bytes& in, bool wrap) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Fail(Crypto("key wrap"));
  // OpenSSL refuses wrap-mode ciphers in an EVP context unless this flag is set.
  EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_wrap(), nullptr, kek.data(), nullptr,
                        wrap ? 1 : 0) != 1) {
    return Fail(Crypto("key wrap"));
  }
  // Wrapping adds 8 bytes and unwrapping removes 8, so 16 spare bytes cover both directions and
  // the buffer is trimmed at the end. Example: a 32-byte key wraps to 40 bytes, and 40 bytes
  // unwrap to 32.
  Bytes out(in.size() + 16);
  int n = 0;
  int fin = 0;
  // A non-positive output length from the update step counts as failure, as does a bad return
  // code.
  if (EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
      n <= 0 || EVP_CipherFinal_ex(ctx.get(), out.data() + n, &fin) != 1) {
    // Partial output is cleansed. When unwrapping, a failure means the integrity check did not
    // hold, so it is reported as a wrong password rather than a crypto fault.
    OPENSSL_cleanse(out.data(), out.size());
    return Fail(wrap ? Crypto("key wrap") : Error::New("wrong password or damaged data"));
  }
  out.resize(static_cast<size_t>(n + fin));
  return out;
}

// AES-256-GCM in either direction. `aad` is authenticated but not encrypted. When encrypting, the
// tag is written to `tag`; when decrypting, `tag` must hold the expected tag.
Result<Bytes> GCM(const Bytes& key, const Bytes& iv, std::string_view aad, const unsigned char* in,
                  size_t len, Bytes* tag, bool encrypt) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Fail(Crypto("encryption"));
  int n = 0;
  // Initialised twice: first without key or IV so the IV length can be set, then with both. The
  // AAD goes in through an update with a null output buffer.
  bool ok =
      EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) ==
          1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()),
                          nullptr) == 1 &&
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) == 1 &&
      EVP_CipherUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                       static_cast<int>(aad.size())) == 1;
  if (!ok) return Fail(Crypto("encryption"));
  // GCM output has the same length as the input; the 16 extra bytes are spare room and are trimmed
  // after the final step.
  Bytes out(len + 16);
  int m = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &m, in, static_cast<int>(len)) != 1) {
    return Fail(Crypto("encryption"));
  }
  // The expected tag must be set before EVP_CipherFinal_ex, because that step is where decryption
  // verifies it.
  if (!encrypt && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG,
                                      static_cast<int>(tag->size()), tag->data()) != 1) {
    return Fail(Crypto("decryption"));
  }
  int fin = 0;
  // When decrypting, a failing final step means the tag did not match. The buffer already holds
  // unverified plaintext, so it is cleansed and never returned.
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + m, &fin) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return Fail(encrypt ? Crypto("encryption") : Error::New("wrong password or damaged data"));
  }
  out.resize(static_cast<size_t>(m + fin));
  // The tag can only be read after the final step.
  if (encrypt) {
    tag->assign(kTagSize, 0);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            tag->data()) != 1) {
      return Fail(Crypto("encryption"));
    }
  }
  return out;
}

Error Malformed(std::string_view why) { return Error::New("malformed token: " + std::string(why)); }

}  // namespace

namespace {
// The two alphabets differ only in their last two characters.
constexpr std::string_view kStd =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURL =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}  // namespace

// Example: 3 bytes become 4 characters. In standard form 2 bytes give 3 characters plus one '=',
// and 1 byte gives 2 characters plus '=='. URL form drops the '='.
std::string EncodeBase64(std::string_view raw, bool url) {
  std::string_view abc = url ? kURL : kStd;
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  size_t n = raw.size();
  std::string out;
  // Reserves the padded length; URL output may be shorter.
  out.reserve((n + 2) / 3 * 4);
  for (size_t i = 0; i < n; i += 3) {
    // Packs up to three bytes into 24 bits, with missing bytes left as zero.
    uint32_t v = uint32_t{p[i]} << 16;
    if (i + 1 < n) v |= uint32_t{p[i + 1]} << 8;
    if (i + 2 < n) v |= p[i + 2];
    // Characters that carry data: the bytes left, capped at 3, plus one. Example: 1 byte left
    // gives 2 characters, 2 bytes give 3.
    size_t chars = std::min<size_t>(n - i, 3) + 1;
    for (size_t k = 0; k < 4; ++k) {
      if (k < chars) {
        // Takes the 6-bit groups from the top, at shifts 18, 12, 6 and 0.
        out += abc[(v >> (18 - 6 * k)) & 63];
      } else if (!url) {
        out += '=';
      }
    }
  }
  return out;
}

// Standard form must be a multiple of four characters with at most two trailing '='. URL form may
// contain no '=' at all. Any character outside the alphabet fails, and `out` may hold partial
// output on failure.
bool DecodeBase64(std::string_view text, bool url, std::string& out) {
  std::string_view abc = url ? kURL : kStd;
  if (!url) {
    if (text.size() % 4 != 0) return false;
    size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    text.remove_suffix(pad);
  }
  out.clear();
  // Only the low `bits` bits of acc are still unread. Older bits shifted past 32 are dropped by
  // the unsigned shift, which does no harm.
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    size_t v = abc.find(c);
    if (v == std::string_view::npos) return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // A byte is emitted whenever 8 bits are pending. Example: 4 characters give 24 bits, which
    // make 3 bytes with 0 left over. 2 characters give 12 bits, which make 1 byte with 4 bits left
    // over, and those must be zero.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // A lone trailing character, or leftover bits that are not zero, is not
  // the encoding of any byte string.
  return bits < 6 && (acc & ((1u << bits) - 1)) == 0;
}

// Fails only on a non-positive iteration count or an OpenSSL error. The result is
// header.key.iv.ciphertext.tag, each part in URL-safe base64.
Result<std::string> EncryptJWE(std::string_view plaintext, std::string_view password,
                               int iterations) {
  if (iterations < 1) return Fail(Error::New("iteration count must be positive"));
  Result<Bytes> p2s = Random(kSaltSize);
  if (!p2s) return Fail(p2s.error());
  Result<Bytes> cek_raw = Random(kCEKSize);
  if (!cek_raw) return Fail(cek_raw.error());
  Wiped cek{std::move(*cek_raw)};
  Result<Bytes> iv = Random(kIVSize);
  if (!iv) return Fail(iv.error());

  // protected_b64 is both the first token part and the GCM associated data, so any change to these
  // header characters makes decryption fail.
  nlohmann::ordered_json header = {
      {"alg", kAlg}, {"enc", kEnc}, {"p2c", iterations}, {"p2s", B64URL(*p2s)}};
  std::string protected_b64 = B64URL(header.dump());

  Result<Wiped> kek = DeriveKEK(password, *p2s, iterations);
  if (!kek) return Fail(kek.error());
  Result<Bytes> wrapped = KeyWrap(kek->b, cek.b, true);
  if (!wrapped) return Fail(wrapped.error());
  Bytes tag;
  Result<Bytes> ct =
      GCM(cek.b, *iv, protected_b64, reinterpret_cast<const unsigned char*>(plaintext.data()),
          plaintext.size(), &tag, true);
  if (!ct) return Fail(ct.error());
  return protected_b64 + "." + B64URL(*wrapped) + "." + B64URL(*iv) + "." + B64URL(*ct) + "." +
         B64URL(tag);
}

Result<std::string> DecryptJWE(std::string_view token, std::string_view password) {
  std::array<std::string_view, 5> parts;
  size_t start = 0;
  // Each of the first four parts must end at a dot and the last must not, so exactly four dots are
  // required; "a.b.c.d" and "a.b.c.d.e.f" both fail. Empty parts pass this check.
  for (size_t i = 0; i < parts.size(); ++i) {
    size_t dot = token.find('.', start);
    if ((dot == std::string_view::npos) != (i == parts.size() - 1)) {
      return Fail(Malformed("want five dot-separated parts"));
    }
    // For the last part, a length of npos takes the rest of the token.
    parts[i] = token.substr(start, dot == std::string_view::npos ? dot : dot - start);
    start = dot + 1;
  }
  Bytes header_raw, wrapped, iv, ct, tag;
  if (!UnB64URL(parts[0], header_raw) || !UnB64URL(parts[1], wrapped) || !UnB64URL(parts[2], iv) ||
      !UnB64URL(parts[3], ct) || !UnB64URL(parts[4], tag)) {
    return Fail(Malformed("bad base64url"));
  }
  // With exceptions off, bad JSON yields a discarded value, which the is_object check rejects.
  nlohmann::json header = nlohmann::json::parse(header_raw.begin(), header_raw.end(), nullptr,
                                                /*allow_exceptions=*/false);
  if (!header.is_object()) return Fail(Malformed("bad header"));
  // A missing or non-string member reads as an empty string, so it fails the comparisons below.
  auto text = [&](const char* k) {
    auto it = header.find(k);
    return it != header.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (text("alg") != kAlg || text("enc") != kEnc) {
    return Fail(Error::New("unsupported algorithm: want " + std::string(kAlg) + " with " +
                           std::string(kEnc)));
  }
  auto p2c = header.find("p2c");
  // The upper bound is checked before the value is narrowed to int for DeriveKEK.
  if (p2c == header.end() || !p2c->is_number_integer() || p2c->get<int64_t>() < 1 ||
      p2c->get<int64_t>() > kMaxIterations) {
    return Fail(Malformed("bad p2c"));
  }
  Bytes p2s;
  // An absent p2s decodes to nothing and fails the 8-byte minimum.
  if (!UnB64URL(text("p2s"), p2s) || p2s.size() < 8) return Fail(Malformed("bad p2s"));
  if (iv.size() != kIVSize || tag.size() != kTagSize || wrapped.size() != kCEKSize + 8) {
    return Fail(Malformed("bad sizes"));
  }

  Result<Wiped> kek = DeriveKEK(password, p2s, static_cast<int>(p2c->get<int64_t>()));
  if (!kek) return Fail(kek.error());
  Result<Bytes> cek_raw = KeyWrap(kek->b, wrapped, false);
  if (!cek_raw) return Fail(cek_raw.error());
  Wiped cek{std::move(*cek_raw)};
  // Requires the unwrapped content key to be exactly the 32 bytes A256GCM needs.
  if (cek.b.size() != kCEKSize) return Fail(Malformed("bad content key"));
  // Authenticates the header's text as received, not a re-encoding of the parsed JSON.
  Result<Bytes> pt = GCM(cek.b, iv, parts[0], ct.data(), ct.size(), &tag, false);
  if (!pt) return Fail(pt.error());
  return std::string(pt->begin(), pt->end());
}

}  // namespace velkor::secrets
