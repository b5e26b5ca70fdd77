// The S3 destination: a bucket with an optional key prefix as a SinkPort.
//
// Uploads are create-only (If-None-Match "*") unless the caller's overwrite
// flag, the endpoint's override or a versioned run allows replacing, or the
// bucket keeps versions; a refused upload reports ErrDestinationExists so the
// processors can reconcile. A guarded multipart upload also checks the key
// before it starts and completes create-only, because S3-compatible stores
// accept the condition on initiation without enforcing it.
//
// Ownership: shares both client adapters. Thread-safety: SetOverride and
// SetVersioned are called before the workers start; every other operation may
// be called from many threads at once.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/s3/adapters.hpp"
#include "transfer/domain/ports/endpoint.hpp"

namespace velkor::s3 {

// The part size the destination suggests for multipart uploads (5 MiB).
inline constexpr int64_t kSinkPartSize = 5'242'880;

class Sink : public ports::SinkPort {
 public:
  Sink(std::string bucket, std::string prefix,
       std::shared_ptr<platform::s3::S3ClientAdapter> client,
       std::shared_ptr<platform::s3::S3CoreAdapter> core, bool override);

  Error AbortMultipart(const Context& ctx, const std::string& key,
                       const std::string& upload_id) override;
  Result<ports::ObjectHeader> CompleteMultipart(const Context& ctx, const std::string& key,
                                                const std::string& upload_id,
                                                const std::vector<ports::PartETag>& parts) override;
  Result<ports::MultipartUpload> CreateMultipart(const Context& ctx, const std::string& key,
                                                 int64_t size, const ports::StringMap& metadata,
                                                 const ports::StringMap& tags,
                                                 bool overwrite) override;
  bool IsKeySupported(const std::string& key) override;
  bool IsMultipartSupported() override { return true; }
  Result<bool> IsObjectLockEnabled(const Context& ctx) override;
  bool IsObjectLockSupported() override { return true; }
  bool IsVersioningSupported() override { return true; }
  Result<std::map<int32_t, std::string>> ListParts(const Context& ctx, const std::string& key,
                                                   const std::string& upload_id,
                                                   int max_parts) override;
  // Versions of exactly this key, newest first; delete markers left out.
  Result<std::vector<ports::ObjectHeader>> ListVersions(const Context& ctx,
                                                        const std::string& key) override;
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
  void SetVersioned(bool versioned) override { versioned_ = versioned; }
  Result<std::optional<ports::ObjectHeader>> Stat(const Context& ctx,
                                                  const std::string& key) override;
  Result<std::optional<ports::ObjectHeader>> StatVersion(const Context& ctx, const std::string& key,
                                                         const std::string& version_id) override;
  Result<std::string> UploadPart(const Context& ctx, const std::string& key,
                                 const std::string& upload_id, int32_t part_number, Reader& content,
                                 int64_t size) override;
  Error WriteChecksum(const Context& ctx, const std::string& key, const std::string& md5) override;
  Error WriteVersionedChecksum(const Context& ctx, const std::string& key,
                               const std::string& version_id, const std::string& md5) override;

  void SetOverride(bool override) { override_ = override; }

  // The object name of a relative key.
  std::string FullKey(const std::string& key) const;

 private:
  bool ShouldGuardOverwrite(const Context& ctx, bool overwrite);
  // HEAD of one object (of one version when the id is not empty); nullopt
  // when it is missing.
  Result<std::optional<platform::s3::ObjectInfo>> Head(const Context& ctx, const std::string& name,
                                                       const std::string& version_id);
  Error WriteSidecar(const Context& ctx, const std::string& name, const std::string& md5,
                     const char* what);

  const std::string bucket_;
  const std::string prefix_;
  std::shared_ptr<platform::s3::S3ClientAdapter> client_;
  std::shared_ptr<platform::s3::S3CoreAdapter> core_;
  std::atomic<bool> override_;
  std::atomic<bool> versioned_{false};
  std::once_flag ver_once_;
  std::atomic<bool> dest_versioned_{false};
  // Multipart uploads started create-only by this sink; they complete
  // create-only too.
  std::mutex mu_;
  std::set<std::string> guarded_uploads_;
};

std::shared_ptr<Sink> NewSink(std::string bucket, std::string prefix,
                              std::shared_ptr<platform::s3::S3ClientAdapter> client,
                              std::shared_ptr<platform::s3::S3CoreAdapter> core, bool override);

}  // namespace velkor::s3
