/*
 * Md5 keeps an OpenSSL digest context behind Impl, set up for MD5 on construction and by Reset;
 * Update and Write feed it, and HexDigest finishes it and hex-encodes the result.
 */
#include "platform/md5.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace velkor {

struct Md5::Impl {
  EVP_MD_CTX* ctx = nullptr;
};

Md5::Md5() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  // Allocation failure aborts, so impl_->ctx is never null in later calls.
  if (impl_->ctx == nullptr) std::abort();  // out of memory
  Reset();
}

Md5::~Md5() { EVP_MD_CTX_free(impl_->ctx); }

void Md5::Reset() {
  if (EVP_DigestInit_ex(impl_->ctx, EVP_md5(), nullptr) != 1) std::abort();
}

void Md5::Update(std::span<const char> data) {
  if (!data.empty()) EVP_DigestUpdate(impl_->ctx, data.data(), data.size());
}

IoResult Md5::Write(std::span<const char> buf) {
  Update(buf);
  return {buf.size(), Error()};
}

std::string Md5::HexDigest() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, out, &len);
  return HexEncode(std::span<const unsigned char>(out, len));
}

std::string Md5Hex(std::string_view data) {
  Md5 h;
  h.UpdateText(data);
  return h.HexDigest();
}

std::string HexEncode(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // The high nibble comes first: byte 0x3f becomes "3f", so each byte gives exactly two digits.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

}  // namespace velkor
