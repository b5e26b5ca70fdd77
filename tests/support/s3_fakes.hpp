// In-memory stand-ins for the S3 client adapters, for unit tests of the S3
// source and destination. They keep objects in memory, record what they were
// asked and fail on request. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/s3/adapters.hpp"
#include "platform/s3/error_response.hpp"

namespace velkor::testing {

// An S3 error response with that status and code.
Error S3Error(int status, const std::string& code);

// Implements the S3 client adapter over a key map. The operations read the public fields under
// mu_, but the fields themselves have no lock.
class FakeS3Client : public platform::s3::S3ClientAdapter {
 public:
  // One entry per key: its metadata, bytes and tags.
  struct Stored {
    platform::s3::ObjectInfo Info;
    std::string Body;
    platform::s3::StringMap Tags;
  };

  // Adds (or replaces) an object; its ETag is the body's quoted MD5 unless
  // `etag` is given.
  void AddObject(const std::string& key, const std::string& body,
                 platform::s3::ObjectInfo info = {}, const std::string& etag = "");
  // A copy of the stored object, or nullopt for an unknown key.
  std::optional<Stored> Get(const std::string& key) const;

  // What ListObjects yields, in order, before prefix, start-after and
  // version filtering. Non-versioned listings take the latest entries that
  // are not delete markers, without their version ids.
  std::vector<platform::s3::ObjectInfo> listing;
  // For the n-th ListObjects call: fail after delivering that many entries
  // (a missing or negative value: no failure).
  std::vector<int> list_fail_after;
  // The error carried by the entry that ends a listing early.
  Error list_error = Error::New("connection reset");

  // Returned as is by BucketExists, so a test can make it an error as well as true or false.
  Result<bool> bucket_exists = true;
  Result<bool> versioning_enabled = false;
  Result<platform::s3::ObjectLockConfig> lock_config = platform::s3::ObjectLockConfig{};
  // When set, the matching call fails with it before any lookup. get_error covers both GetObject
  // and StatObject.
  Error retention_error, legal_hold_error, tags_error, get_error;
  // Returned by GetObjectRetention for any key; PutObjectRetention leaves it unchanged.
  platform::s3::Retention retention;
  // Returned by GetObjectLegalHold for any key; PutObjectLegalHold leaves it unchanged.
  std::string legal_hold;
  // PutObject answers these errors for these keys.
  std::map<std::string, Error> put_errors;

  // Options of each ListObjects call, in order.
  std::vector<platform::s3::ListObjectsOptions> ListCalls() const;
  // Key and options of each PutObject call, failed ones included.
  std::vector<std::pair<std::string, platform::s3::PutObjectOptions>> Puts() const;
  std::vector<std::string> Calls() const;  // operation names in call order
  // Compares whole log lines, which for most operations carry a key, e.g. "PutObject a".
  int CountCalls(const std::string& op) const;

  Result<bool> BucketExists(const Context& ctx, const std::string& bucket) override;
  Result<bool> BucketVersioningEnabled(const Context& ctx, const std::string& bucket) override;
  // No real client sits behind the fake.
  std::shared_ptr<platform::s3::Client> GetClient() override { return nullptr; }
  Result<std::unique_ptr<platform::s3::S3ObjectAdapter>> GetObject(
      const Context& ctx, const std::string& bucket, const std::string& key,
      const platform::s3::GetObjectOptions& opts) override;
  Result<platform::s3::StringMap> GetObjectTags(const Context& ctx, const std::string& bucket,
                                                const std::string& key,
                                                const std::string& version_id) override;
  std::unique_ptr<platform::s3::ObjectStream> ListObjects(
      const Context& ctx, const std::string& bucket,
      const platform::s3::ListObjectsOptions& opts) override;
  Result<platform::s3::UploadInfo> PutObject(const Context& ctx, const std::string& bucket,
                                             const std::string& key, Reader& body, int64_t size,
                                             const platform::s3::PutObjectOptions& opts) override;
  Error PutObjectTags(const Context& ctx, const std::string& bucket, const std::string& key,
                      const std::string& version_id, const platform::s3::StringMap& tags) override;
  Result<platform::s3::ObjectInfo> StatObject(const Context& ctx, const std::string& bucket,
                                              const std::string& key,
                                              const platform::s3::GetObjectOptions& opts) override;
  Error RemoveObject(const Context& ctx, const std::string& bucket, const std::string& key,
                     const std::string& version_id) override;
  Result<platform::s3::ObjectLockConfig> GetObjectLockConfig(const Context& ctx,
                                                             const std::string& bucket) override;
  Result<platform::s3::Retention> GetObjectRetention(const Context& ctx, const std::string& bucket,
                                                     const std::string& key,
                                                     const std::string& version_id) override;
  Error PutObjectRetention(const Context& ctx, const std::string& bucket, const std::string& key,
                           const std::string& version_id, const std::string& mode,
                           Instant retain_until, bool governance_bypass) override;
  Result<std::string> GetObjectLegalHold(const Context& ctx, const std::string& bucket,
                                         const std::string& key,
                                         const std::string& version_id) override;
  Error PutObjectLegalHold(const Context& ctx, const std::string& bucket, const std::string& key,
                           const std::string& version_id, const std::string& status) override;

 private:
  // Appends to calls_; callers hold mu_.
  void Record(const std::string& op) const;

  // Guards objects_ and the call logs.
  mutable std::mutex mu_;
  std::map<std::string, Stored> objects_;
  std::vector<platform::s3::ListObjectsOptions> list_calls_;
  std::vector<std::pair<std::string, platform::s3::PutObjectOptions>> puts_;
  // Mutable because Record is const.
  mutable std::vector<std::string> calls_;
};

// Multipart side of the fake. Uploads live here until completion; then the joined body becomes an
// object of the shared client.
class FakeS3Core : public platform::s3::S3CoreAdapter {
 public:
  // The client is shared, so objects completed here show up in its Get and GetObject.
  explicit FakeS3Core(std::shared_ptr<FakeS3Client> client) : client_(std::move(client)) {}

  // Pages ListObjectParts answers, in order (then empty pages).
  std::vector<platform::s3::ListObjectPartsResult> part_pages;
  // When set, NewMultipartUpload or CompleteMultipartUpload fails with it after logging its
  // options.
  Error create_error, complete_error;

  // Options of each create call, failed ones included.
  std::vector<platform::s3::PutObjectOptions> CreateOptions() const;
  std::vector<platform::s3::PutObjectOptions> CompleteOptions() const;
  // The marker argument of each ListObjectParts call, in order.
  std::vector<int> PartMarkers() const;

  Error AbortMultipartUpload(const Context& ctx, const std::string& bucket, const std::string& key,
                             const std::string& upload_id) override;
  Result<platform::s3::UploadInfo> CompleteMultipartUpload(
      const Context& ctx, const std::string& bucket, const std::string& key,
      const std::string& upload_id, const std::vector<platform::s3::CompletePart>& parts,
      const platform::s3::PutObjectOptions& opts) override;
  // Returns the shared fake client.
  std::shared_ptr<platform::s3::S3ClientAdapter> GetClient() override { return client_; }
  std::shared_ptr<platform::s3::Client> GetCore() override { return nullptr; }
  Result<platform::s3::ListObjectPartsResult> ListObjectParts(const Context& ctx,
                                                              const std::string& bucket,
                                                              const std::string& key,
                                                              const std::string& upload_id,
                                                              int marker, int max_parts) override;
  Result<std::string> NewMultipartUpload(const Context& ctx, const std::string& bucket,
                                         const std::string& key,
                                         const platform::s3::PutObjectOptions& opts) override;
  Result<platform::s3::ObjectPart> PutObjectPart(const Context& ctx, const std::string& bucket,
                                                 const std::string& key,
                                                 const std::string& upload_id, int part_number,
                                                 Reader& body, int64_t size) override;

 private:
  std::shared_ptr<FakeS3Client> client_;
  mutable std::mutex mu_;
  std::vector<platform::s3::PutObjectOptions> creates_, completes_;
  std::vector<int> markers_;
  // Upload id to part number to part bytes; an entry goes away on abort or completion.
  std::map<std::string, std::map<int, std::string>> uploads_;
  // Index of the next part_pages entry to return.
  size_t next_page_ = 0;
};

}  // namespace velkor::testing
