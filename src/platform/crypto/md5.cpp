#include "platform/crypto/md5.hpp"

#include <fcntl.h>

#include <memory>

#include "platform/md5.hpp"
#include "platform/os/file.hpp"

namespace velkor::platform::crypto {

Result<std::string> CryptoAdapterImpl::ComputeMD5(const std::string& path) {
  // One buffer per thread: listing hashes many small files in a row, and a
  // fresh large buffer for each would cost more than reading them.
  constexpr size_t kBufferSize = 1 << 20;
  thread_local std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);

  auto file = os::File::OpenFile(path, O_RDONLY);
  if (!file) return Fail(file.error());
  Md5 hash;
  for (;;) {
    IoResult r = (*file)->Read(std::span<char>(buffer.get(), kBufferSize));
    hash.Update(std::span<const char>(buffer.get(), r.n));
    if (r.err) {
      if (Is(r.err, ErrEOF())) break;
      return Fail(r.err);
    }
  }
  return hash.HexDigest();
}

}  // namespace velkor::platform::crypto
