// MD5 over OpenSSL's EVP interface. Md5 is also a Writer, so it can sit behind
// a TeeReader and hash a stream while it is being copied.
//
// Thread-safety: none; one hasher per stream.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/io.hpp"

namespace velkor {

class Md5 : public Writer {
 public:
  Md5();
  ~Md5() override;
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void Update(std::span<const char> data);
  void UpdateText(std::string_view data) {
    Update(std::span<const char>(data.data(), data.size()));
  }
  IoResult Write(std::span<const char> buf) override;
  // 32 lower-case hex digits of everything fed so far. Ends the hasher: call
  // Reset() before feeding it again.
  std::string HexDigest();
  void Reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// MD5 of a whole text, as 32 lower-case hex digits.
std::string Md5Hex(std::string_view data);
// Lower-case hex of raw bytes.
std::string HexEncode(std::span<const unsigned char> bytes);

}  // namespace velkor
