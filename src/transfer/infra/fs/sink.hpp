// Sink: the SinkPort of a local folder. Writes each object as a file below a
// root folder, through "<path>.part" renamed into place only when complete,
// writes the MD5 sidecar beside it the same way, answers Stat from the sidecar
// (or by hashing the file), and declines multipart uploads, versions and
// delete markers; lock settings and tags are accepted and dropped.
//
// Every key is turned into a path by KeyPath. Ownership: shares the wrappers.
// Thread-safety: safe for concurrent use. Writes whose keys clean to the same
// path (or whose ".part" file is the other's path) take turns.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "platform/crypto/md5.hpp"
#include "platform/fs/io.hpp"
#include "platform/fs/path.hpp"
#include "platform/os/os.hpp"
#include "transfer/domain/ports/endpoint.hpp"

namespace velkor::fs {

class Sink : public ports::SinkPort {
 public:
  // `crypto` may be null; Stat then reports an empty MD5 for a file without
  // sidecar.
  Sink(std::string root, std::shared_ptr<platform::fs::PathAdapter> paths,
       std::shared_ptr<platform::os::Adapter> os, std::shared_ptr<platform::fs::IoAdapter> io,
       std::shared_ptr<platform::crypto::CryptoAdapter> crypto);

  Error AbortMultipart(const Context& ctx, const std::string& key,
                       const std::string& upload_id) override;
  Result<ports::ObjectHeader> CompleteMultipart(const Context& ctx, const std::string& key,
                                                const std::string& upload_id,
                                                const std::vector<ports::PartETag>& parts) override;
  Result<ports::MultipartUpload> CreateMultipart(const Context& ctx, const std::string& key,
                                                 int64_t size, const ports::StringMap& metadata,
                                                 const ports::StringMap& tags,
                                                 bool overwrite) override;
  // False for a key that can never name a file below the root.
  bool IsKeySupported(const std::string& key) override;
  bool IsMultipartSupported() override { return false; }
  Result<bool> IsObjectLockEnabled(const Context& ctx) override;
  bool IsObjectLockSupported() override { return false; }
  bool IsVersioningSupported() override { return false; }
  Result<std::map<int32_t, std::string>> ListParts(const Context& ctx, const std::string& key,
                                                   const std::string& upload_id,
                                                   int max_parts) override;
  Result<std::vector<ports::ObjectHeader>> ListVersions(const Context& ctx,
                                                        const std::string& key) override;
  // Replaces any existing file whatever `overwrite` says. A failed or
  // cancelled write removes its ".part" file and leaves the key's file as it
  // was. The header's ETag is the MD5 of the bytes written.
  Result<ports::ObjectHeader> Put(const Context& ctx, const std::string& key, Reader& content,
                                  int64_t size, const ports::StringMap& metadata,
                                  const ports::StringMap& tags, bool overwrite) override;
  Result<ports::ObjectHeader> PutDeleteMarker(const Context& ctx, const std::string& key) override;
  Error PutVersionTags(const Context& ctx, const std::string& key, const std::string& version_id,
                       const ports::StringMap& tags) override;
  Error SetLegalHold(const Context& ctx, const std::string& key, const std::string& version_id,
                     const std::string& status) override;
  Error SetRetention(const Context& ctx, const std::string& key, const std::string& version_id,
                     const std::string& mode, Instant retain_until) override;
  void SetVersioned(bool) override {}
  // The sidecar's text (trimmed) is trusted as the MD5; without one the file
  // is hashed.
  Result<std::optional<ports::ObjectHeader>> Stat(const Context& ctx,
                                                  const std::string& key) override;
  Result<std::optional<ports::ObjectHeader>> StatVersion(const Context& ctx, const std::string& key,
                                                         const std::string& version_id) override;
  Result<std::string> UploadPart(const Context& ctx, const std::string& key,
                                 const std::string& upload_id, int32_t part_number, Reader& content,
                                 int64_t size) override;
  // Writes the text unchanged to "<path>.md5" via "<path>.md5.part".
  Error WriteChecksum(const Context& ctx, const std::string& key, const std::string& md5) override;
  Error WriteVersionedChecksum(const Context& ctx, const std::string& key,
                               const std::string& version_id, const std::string& md5) override;

 private:
  // Writes `path` via "<path>.part": `fill` writes the content of the part
  // file and sets `opened` once it has opened it; the part file is then
  // renamed into place. On any failure a part file that was opened is
  // removed. Waits while another call writes the same path.
  using FillFunc = std::function<Error(const std::string& part, bool& opened)>;
  Error WriteViaPart(const Context& ctx, const std::string& path, const FillFunc& fill);

  std::string root_;
  std::shared_ptr<platform::fs::PathAdapter> paths_;
  std::shared_ptr<platform::os::Adapter> os_;
  std::shared_ptr<platform::fs::IoAdapter> io_;
  std::shared_ptr<platform::crypto::CryptoAdapter> crypto_;

  std::mutex busy_mu_;
  std::condition_variable_any busy_cv_;
  std::unordered_set<std::string> busy_;  // paths being written now
};

// Checks that every required part is given ("root path is required", ...);
// `crypto` may be null.
Result<std::shared_ptr<Sink>> NewSink(std::string root,
                                      std::shared_ptr<platform::fs::PathAdapter> paths,
                                      std::shared_ptr<platform::os::Adapter> os,
                                      std::shared_ptr<platform::fs::IoAdapter> io,
                                      std::shared_ptr<platform::crypto::CryptoAdapter> crypto);

}  // namespace velkor::fs
