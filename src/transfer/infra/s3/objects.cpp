#include "transfer/infra/s3/objects.hpp"

#include <array>

#include "platform/s3/error_response.hpp"
#include "platform/strings.hpp"

namespace velkor::s3 {

namespace ps3 = platform::s3;

namespace {

constexpr size_t kMaxSidecarBytes = 128;

}  // namespace

std::string TrimETag(std::string_view etag) {
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') {
    etag = etag.substr(1, etag.size() - 2);
  }
  return std::string(etag);
}

bool IsMultipartETag(std::string_view etag) { return etag.find('-') != std::string_view::npos; }

ports::StringMap BuildMetadata(const ps3::StringMap& user_metadata,
                               const std::string& content_type) {
  ports::StringMap out;
  for (const auto& [name, value] : user_metadata) {
    if (!name.empty()) out[ToLowerASCII(name)] = value;
  }
  if (!content_type.empty()) out["content-type"] = content_type;
  return out;
}

std::string ReadSidecarMd5(const Context& ctx, ps3::S3ClientAdapter& client,
                           const std::string& bucket, const std::string& sidecar_name) {
  auto obj = client.GetObject(ctx, bucket, sidecar_name, {});
  if (!obj) return "";
  std::array<char, kMaxSidecarBytes> buf{};
  // A short read is allowed to end the object in the read after it, so keep
  // reading until the buffer is full or the object ends.
  size_t got = 0;
  Error err;
  while (got < buf.size()) {
    IoResult r = (*obj)->Read(std::span<char>(buf.data() + got, buf.size() - got));
    got += r.n;
    if (r.err) {
      err = r.err;
      break;
    }
    if (r.n == 0) break;
  }
  bool ended = Is(err, ErrEOF());
  if (!ended && !err && got == buf.size()) {
    // Full buffer: the object ends here only if nothing more comes.
    char extra = 0;
    IoResult r = (*obj)->Read(std::span<char>(&extra, 1));
    ended = r.n == 0 && Is(r.err, ErrEOF());
  }
  (void)(*obj)->Close();
  if (!ended) return "";
  return std::string(TrimSpace(std::string_view(buf.data(), got)));
}

bool IsNoLockConfiguration(const Error& err) {
  std::string code = ps3::ErrorCode(err);
  return code == "NoSuchObjectLockConfiguration" || code == "ObjectLockConfigurationNotFoundError";
}

}  // namespace velkor::s3
