// Interfaces of velkor's own over the S3 client, so the S3 source and
// destination can be exercised against substitutes: S3ClientAdapter (object
// and bucket calls), S3CoreAdapter (multipart calls) and S3ObjectAdapter (one
// downloaded object). Each operation forwards to one Client call.
//
// Thread-safety: the client and core adapters may be shared by all threads
// (the Client is thread-safe); an object adapter belongs to one reader.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/io.hpp"
#include "platform/s3/client.hpp"

namespace velkor::platform::s3 {

// Code "ClientNotInitialized", HTTP status 0.
const Error& ErrS3ClientNotInitialized();
// "S3 core is not initialized"
const Error& ErrS3CoreNotInitialized();
// Code "ObjectNotInitialized", HTTP status 0.
const Error& ErrS3ObjectNotInitialized();

class S3ObjectAdapter : public ReadCloser {
 public:
  virtual Result<ObjectInfo> Stat() = 0;
};

class S3ClientAdapter {
 public:
  virtual ~S3ClientAdapter() = default;
  virtual Result<bool> BucketExists(const Context& ctx, const std::string& bucket) = 0;
  // True only for the status "Enabled".
  virtual Result<bool> BucketVersioningEnabled(const Context& ctx, const std::string& bucket) = 0;
  virtual std::shared_ptr<Client> GetClient() = 0;
  virtual Result<std::unique_ptr<S3ObjectAdapter>> GetObject(const Context& ctx,
                                                             const std::string& bucket,
                                                             const std::string& key,
                                                             const GetObjectOptions& opts) = 0;
  // No tag set gives an empty map.
  virtual Result<StringMap> GetObjectTags(const Context& ctx, const std::string& bucket,
                                          const std::string& key,
                                          const std::string& version_id) = 0;
  virtual std::unique_ptr<ObjectStream> ListObjects(const Context& ctx, const std::string& bucket,
                                                    const ListObjectsOptions& opts) = 0;
  virtual Result<UploadInfo> PutObject(const Context& ctx, const std::string& bucket,
                                       const std::string& key, Reader& body, int64_t size,
                                       const PutObjectOptions& opts) = 0;
  // Tags are checked before any request; a version id "" or "null" names
  // the current object.
  virtual Error PutObjectTags(const Context& ctx, const std::string& bucket, const std::string& key,
                              const std::string& version_id, const StringMap& tags) = 0;
  virtual Result<ObjectInfo> StatObject(const Context& ctx, const std::string& bucket,
                                        const std::string& key, const GetObjectOptions& opts) = 0;

  // Also used by the S3 endpoints (delete markers, object lock).
  virtual Error RemoveObject(const Context& ctx, const std::string& bucket, const std::string& key,
                             const std::string& version_id) = 0;
  virtual Result<ObjectLockConfig> GetObjectLockConfig(const Context& ctx,
                                                       const std::string& bucket) = 0;
  virtual Result<Retention> GetObjectRetention(const Context& ctx, const std::string& bucket,
                                               const std::string& key,
                                               const std::string& version_id) = 0;
  virtual Error PutObjectRetention(const Context& ctx, const std::string& bucket,
                                   const std::string& key, const std::string& version_id,
                                   const std::string& mode, Instant retain_until,
                                   bool governance_bypass) = 0;
  virtual Result<std::string> GetObjectLegalHold(const Context& ctx, const std::string& bucket,
                                                 const std::string& key,
                                                 const std::string& version_id) = 0;
  virtual Error PutObjectLegalHold(const Context& ctx, const std::string& bucket,
                                   const std::string& key, const std::string& version_id,
                                   const std::string& status) = 0;
};

class S3CoreAdapter {
 public:
  virtual ~S3CoreAdapter() = default;
  virtual Error AbortMultipartUpload(const Context& ctx, const std::string& bucket,
                                     const std::string& key, const std::string& upload_id) = 0;
  virtual Result<UploadInfo> CompleteMultipartUpload(const Context& ctx, const std::string& bucket,
                                                     const std::string& key,
                                                     const std::string& upload_id,
                                                     const std::vector<CompletePart>& parts,
                                                     const PutObjectOptions& opts) = 0;
  virtual std::shared_ptr<S3ClientAdapter> GetClient() = 0;
  virtual std::shared_ptr<Client> GetCore() = 0;
  virtual Result<ListObjectPartsResult> ListObjectParts(const Context& ctx,
                                                        const std::string& bucket,
                                                        const std::string& key,
                                                        const std::string& upload_id, int marker,
                                                        int max_parts) = 0;
  virtual Result<std::string> NewMultipartUpload(const Context& ctx, const std::string& bucket,
                                                 const std::string& key,
                                                 const PutObjectOptions& opts) = 0;
  virtual Result<ObjectPart> PutObjectPart(const Context& ctx, const std::string& bucket,
                                           const std::string& key, const std::string& upload_id,
                                           int part_number, Reader& body, int64_t size) = 0;
};

// Adapters over a client (which may be null: every call then fails with the
// not-initialised error, and listings end at once).
std::shared_ptr<S3ClientAdapter> NewS3ClientAdapter(std::shared_ptr<Client> client);
std::shared_ptr<S3CoreAdapter> NewS3CoreAdapter(std::shared_ptr<Client> client);
// A core adapter over a new client for `endpoint` (same options as Client::New).
Result<std::shared_ptr<S3CoreAdapter>> NewS3CoreAdapter(std::string endpoint,
                                                        ClientOptions options);
std::unique_ptr<S3ObjectAdapter> NewS3ObjectAdapter(std::unique_ptr<Object> object);

}  // namespace velkor::platform::s3
