// CryptoAdapter: the MD5 digest of a file.
//
// Thread-safety: CryptoAdapterImpl holds nothing shared and may be called from
// many tasks at once.
#pragma once

#include <string>

#include "platform/error.hpp"

namespace velkor::platform::crypto {

class CryptoAdapter {
 public:
  virtual ~CryptoAdapter() = default;
  // 32 lower-case hex digits of the file's content; the open or read error
  // otherwise. The file is closed on every path.
  virtual Result<std::string> ComputeMD5(const std::string& path) = 0;
};

class CryptoAdapterImpl : public CryptoAdapter {
 public:
  Result<std::string> ComputeMD5(const std::string& path) override;
};

}  // namespace velkor::platform::crypto
