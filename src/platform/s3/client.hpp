// A small S3 client: the REST calls velkor's S3 endpoints make, signed with
// SigV4, over a Transport. Bucket addressing is virtual-host style for AWS
// hosts with DNS-safe bucket names, path style otherwise (or as configured).
//
// Failed requests come back as errors carrying an ErrorResponse (status,
// code, message, request id). Requests whose body can be sent again (in
// memory or seekable) are retried a few times on connection faults and on
// 500/502/503/504 answers.
//
// Thread-safety: a Client is immutable after New and may be used by many
// threads at once; it shares its Transport and Credentials.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/io.hpp"
#include "platform/s3/credentials.hpp"
#include "platform/s3/error_response.hpp"
#include "platform/s3/http.hpp"
#include "platform/time.hpp"

namespace velkor::platform::s3 {

using StringMap = std::map<std::string, std::string>;

enum class BucketLookup { kAuto, kDns, kPath };

struct ClientOptions {
  std::shared_ptr<Credentials> creds;  // null: anonymous
  bool secure = true;
  std::shared_ptr<Transport> transport;  // null: a new default transport
  std::string region;                    // empty: "us-east-1"
  BucketLookup bucket_lookup = BucketLookup::kAuto;
  int max_attempts = 3;
  Sleeper sleeper;  // empty: real sleeps
  Clock clock;      // empty: the system clock
};

// One listed or inspected object (or version, or delete marker).
struct ObjectInfo {
  std::string key;
  int64_t size = 0;
  std::string etag;  // as the server sent it, quotes included
  Instant last_modified;
  std::string content_type;
  StringMap user_metadata;  // names without "x-amz-meta-"
  std::string storage_class;
  std::string version_id;
  bool is_latest = false;
  bool is_delete_marker = false;
  std::string retention_mode;
  Instant retain_until;
  std::string legal_hold;
  int tag_count = 0;
  // Set on the entry that ends a listing with a failure.
  Error err;
};

struct GetObjectOptions {
  std::string version_id;
  // Inclusive byte range; set with SetRange.
  std::optional<std::pair<int64_t, int64_t>> range;
  // Ranges as they are commonly given: (0, -n) the last n bytes, (s, 0) from
  // s to the end, (s, e) with 0 <= s <= e.
  Error SetRange(int64_t start, int64_t end);
};

struct PutObjectOptions {
  StringMap user_metadata;
  StringMap user_tags;
  std::string content_type;  // empty: application/octet-stream
  std::string storage_class;
  // "*" makes the upload create-only (412 when the object exists).
  std::string if_none_match;
  std::string retention_mode;
  Instant retain_until;
  std::string legal_hold;
  // Hex MD5 of the body, sent as Content-MD5 (optional for streamed bodies).
  std::string content_md5_hex;
};

struct UploadInfo {
  std::string bucket;
  std::string key;
  std::string etag;
  int64_t size = 0;
  Instant last_modified;
  std::string version_id;
};

struct ObjectPart {
  int part_number = 0;
  std::string etag;
  int64_t size = 0;
  Instant last_modified;
};

struct ListObjectPartsResult {
  std::vector<ObjectPart> parts;
  bool is_truncated = false;
  int next_part_number_marker = 0;
};

struct CompletePart {
  int part_number = 0;
  std::string etag;
};

struct ListObjectsV2Params {
  std::string prefix;
  std::string delimiter;
  std::string start_after;
  std::string continuation_token;
  int max_keys = 0;  // 0: the server's default
};
struct ListObjectsV2Result {
  std::vector<ObjectInfo> contents;
  std::vector<std::string> common_prefixes;
  bool is_truncated = false;
  std::string next_continuation_token;
};

struct ListVersionsParams {
  std::string prefix;
  std::string delimiter;
  std::string key_marker;
  std::string version_id_marker;
  int max_keys = 0;
};
struct ListVersionsResult {
  // Versions and delete markers in the order the server lists them.
  std::vector<ObjectInfo> entries;
  std::vector<std::string> common_prefixes;
  bool is_truncated = false;
  std::string next_key_marker;
  std::string next_version_id_marker;
};

struct ListObjectsOptions {
  std::string prefix;
  bool recursive = false;
  bool with_versions = false;
  std::string start_after;
  int max_keys = 0;
};

// A listing read page by page as it is consumed. Not thread-safe.
class ObjectStream {
 public:
  virtual ~ObjectStream() = default;
  // The next entry; false at the end. An entry with `err` set is the last.
  virtual bool Next(ObjectInfo& out) = 0;
};

// A stream over a fixed list (for listings without a client, and for fakes).
class VectorObjectStream : public ObjectStream {
 public:
  explicit VectorObjectStream(std::vector<ObjectInfo> items = {}) : items_(std::move(items)) {}
  bool Next(ObjectInfo& out) override;

 private:
  std::vector<ObjectInfo> items_;
  size_t pos_ = 0;
};

// A downloaded object: the body stream plus what the response said about it.
class Object : public ReadCloser {
 public:
  virtual const ObjectInfo& Stat() const = 0;
};

struct ObjectLockConfig {
  std::string object_lock_enabled;  // "Enabled" or ""
  std::string mode;                 // default retention mode, if any
  int validity = 0;
  std::string unit;  // "DAYS" or "YEARS"
};

struct Retention {
  std::string mode;
  Instant retain_until;
};

class Client {
 public:
  // `endpoint` is "host" or "host:port", without scheme or path.
  static Result<std::shared_ptr<Client>> New(std::string endpoint, ClientOptions options);

  const std::string& Endpoint() const { return endpoint_; }
  bool Secure() const { return opts_.secure; }
  const std::string& Region() const { return region_; }
  const std::shared_ptr<Credentials>& Creds() const { return opts_.creds; }
  const std::shared_ptr<Transport>& HttpTransport() const { return opts_.transport; }

  // Buckets.
  Result<bool> BucketExists(const Context& ctx, const std::string& bucket);
  Error MakeBucket(const Context& ctx, const std::string& bucket, bool object_lock = false);
  // "Enabled", "Suspended" or "" (never configured).
  Result<std::string> GetBucketVersioning(const Context& ctx, const std::string& bucket);
  Error SetBucketVersioning(const Context& ctx, const std::string& bucket,
                            const std::string& status);
  Result<ObjectLockConfig> GetObjectLockConfig(const Context& ctx, const std::string& bucket);

  // Listings.
  Result<ListObjectsV2Result> ListObjectsV2(const Context& ctx, const std::string& bucket,
                                            const ListObjectsV2Params& p);
  Result<ListVersionsResult> ListObjectVersions(const Context& ctx, const std::string& bucket,
                                                const ListVersionsParams& p);
  // Every page of a listing, fetched as the stream is read. Non-recursive
  // listings also yield each common prefix as an entry named by it.
  std::unique_ptr<ObjectStream> ListObjects(const Context& ctx, const std::string& bucket,
                                            const ListObjectsOptions& opts);

  // Objects.
  Result<ObjectInfo> StatObject(const Context& ctx, const std::string& bucket,
                                const std::string& key, const GetObjectOptions& opts);
  Result<std::unique_ptr<Object>> GetObject(const Context& ctx, const std::string& bucket,
                                            const std::string& key, const GetObjectOptions& opts);
  // Streams exactly `size` bytes of `body` in one request (at most 5 GiB).
  Result<UploadInfo> PutObject(const Context& ctx, const std::string& bucket,
                               const std::string& key, Reader& body, int64_t size,
                               const PutObjectOptions& opts);
  // An empty version id removes the current object (a delete marker in a
  // versioned bucket).
  Error RemoveObject(const Context& ctx, const std::string& bucket, const std::string& key,
                     const std::string& version_id);

  // Tags. A version id that is empty or "null" addresses the current object.
  Result<StringMap> GetObjectTagging(const Context& ctx, const std::string& bucket,
                                     const std::string& key, const std::string& version_id);
  Error PutObjectTagging(const Context& ctx, const std::string& bucket, const std::string& key,
                         const std::string& version_id, const StringMap& tags);

  // Object lock.
  Result<Retention> GetObjectRetention(const Context& ctx, const std::string& bucket,
                                       const std::string& key, const std::string& version_id);
  Error PutObjectRetention(const Context& ctx, const std::string& bucket, const std::string& key,
                           const std::string& version_id, const std::string& mode,
                           Instant retain_until, bool governance_bypass);
  Result<std::string> GetObjectLegalHold(const Context& ctx, const std::string& bucket,
                                         const std::string& key, const std::string& version_id);
  Error PutObjectLegalHold(const Context& ctx, const std::string& bucket, const std::string& key,
                           const std::string& version_id, const std::string& status);

  // Multipart uploads.
  Result<std::string> NewMultipartUpload(const Context& ctx, const std::string& bucket,
                                         const std::string& key, const PutObjectOptions& opts);
  Result<ObjectPart> PutObjectPart(const Context& ctx, const std::string& bucket,
                                   const std::string& key, const std::string& upload_id,
                                   int part_number, Reader& body, int64_t size,
                                   const std::string& content_md5_hex = "");
  Result<ListObjectPartsResult> ListObjectParts(const Context& ctx, const std::string& bucket,
                                                const std::string& key,
                                                const std::string& upload_id, int marker,
                                                int max_parts);
  Result<UploadInfo> CompleteMultipartUpload(const Context& ctx, const std::string& bucket,
                                             const std::string& key, const std::string& upload_id,
                                             const std::vector<CompletePart>& parts,
                                             const PutObjectOptions& opts);
  Error AbortMultipartUpload(const Context& ctx, const std::string& bucket, const std::string& key,
                             const std::string& upload_id);

  struct Request;

 private:
  Client(std::string endpoint, ClientOptions opts);
  Result<HttpResponse> Execute(const Context& ctx, Request& req);
  Result<BufferedResponse> ExecuteBuffered(const Context& ctx, Request& req);

  std::string endpoint_;
  std::string region_;
  ClientOptions opts_;
};

// Checks object tags against S3's limits (count, lengths, characters).
Error ValidateTags(const StringMap& tags);
// An HTTP date in IMF-fixdate, RFC 850 or asctime form.
Result<Instant> ParseHttpDate(std::string_view text);
// Decodes %XX escapes, and "+" as a space.
std::string UrlDecode(std::string_view s);

}  // namespace velkor::platform::s3
