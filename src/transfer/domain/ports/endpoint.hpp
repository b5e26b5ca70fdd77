// The two interfaces through which the engine reaches a source and a
// destination, the records they exchange and their sentinel errors.
//
// One SourcePort and one SinkPort serve a whole run and are called from many
// tasks at once: implementations must be safe for concurrent use. Every
// operation that can block takes the caller's context and gives up with the
// context's error once it is cancelled.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/chan.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/io.hpp"
#include "platform/time.hpp"

namespace velkor::ports {

using StringMap = std::map<std::string, std::string>;

// What an endpoint reports about one object version.
struct ObjectHeader {
  std::string Key;  // relative to the endpoint's prefix or root
  int64_t Size = 0;
  std::string ETag;
  std::string Md5;  // lower-case hex MD5 of the content when known, else empty
  Instant ModTime;
  StringMap Metadata;
  StringMap Tags;
  std::string StorageClass;
  std::string VersionID;  // empty or "null" for an unversioned object
  bool IsLatest = false;
  bool IsDeleteMarker = false;
};

// Which versions a run takes. Mode "all", "since" or "asof"; "latest" or no
// filter at all means the latest versions only.
struct VersionFilter {
  std::string Mode;
  Instant Since;             // lower bound for "since"; cutoff for "asof" given as a time
  Duration AsOfDuration{0};  // cutoff for "asof" given as an age
};

// Whether a run with this filter copies versions: any filter but "latest".
bool IsVersioned(const std::optional<VersionFilter>& filter);

// What a listing is given.
struct ListInput {
  std::string StartAfter;  // list keys after this one
  std::optional<ports::VersionFilter> VersionFilter;
  std::string MatchExpr;       // regular expression searched in each key; empty: all
  std::string StartVersionID;  // with StartAfter: resume after this version of that key
  // Called before each listed object is delivered; an error stops the listing.
  std::function<Error()> RPSWait;
};

// The error of a listing that gave up; its text is the cause's text.
struct ErrList {
  Error cause;
  ListInput ResumeFrom;  // the position after the last object delivered
};
Error NewErrList(Error cause, ListInput resume_from);

// Inclusive byte offsets of a ranged read.
struct ByteRange {
  int64_t Start = 0;
  int64_t End = 0;
};

struct PartETag {
  int32_t PartNumber = 0;  // from 1
  std::string ETag;
};

struct ObjectLockInfo {
  std::string RetentionMode;
  Instant RetainUntilDate;
  std::string LegalHold;
};

// A stream opened at an endpoint with the header of what is read. The caller
// owns and closes Body.
struct OpenedObject {
  std::unique_ptr<ReadCloser> Body;
  ObjectHeader Header;
};

struct MultipartUpload {
  std::string UploadID;
  int64_t PartSizeHint = 0;
};

// Sentinels, compared anywhere in a wrap chain.
const Error& ErrDestinationExists();       // "destination object already exists"
const Error& ErrMultipartNotSupported();   // "multipart not supported for filesystem"
const Error& ErrVersioningNotSupported();  // "versioning not supported by this adapter"
const Error& ErrSecretNotFound();          // "not found"
// "no such upload": the multipart upload is unknown to the destination (it was
// completed, aborted or expired). Destinations wrap their own error with it.
const Error& ErrNoSuchUpload();

// Checksum sidecar names: "<key>.md5" for an unversioned copy, and
// "<key>.v.<version id>.md5" for a versioned one. A version id that is empty
// or "null" names the unversioned sidecar.
std::string ChecksumKey(const std::string& key);
std::string VersionedChecksumKey(const std::string& key, const std::string& version_id);
// Whether a version id stands for an object without versions.
bool IsNullVersion(const std::string& version_id);

class SourcePort {
 public:
  virtual ~SourcePort() = default;
  virtual Error CheckAccess(const Context& ctx) = 0;
  virtual Result<ObjectLockInfo> GetObjectLock(const Context& ctx, const std::string& key,
                                               const std::string& version_id) = 0;
  // Sends every listed object version to `out`, blocking while it is full;
  // never closes it (the caller does).
  virtual Error List(const Context& ctx, const ListInput& in, Chan<ObjectHeader>& out) = 0;
  virtual Result<OpenedObject> Open(const Context& ctx, const std::string& key,
                                    std::optional<ByteRange> range) = 0;
  virtual Result<OpenedObject> OpenVersion(const Context& ctx, const std::string& key,
                                           const std::string& version_id,
                                           std::optional<ByteRange> range) = 0;
  virtual Result<Instant> ServerTime(const Context& ctx) = 0;
};

class SinkPort {
 public:
  virtual ~SinkPort() = default;
  virtual Error AbortMultipart(const Context& ctx, const std::string& key,
                               const std::string& upload_id) = 0;
  virtual Result<ObjectHeader> CompleteMultipart(const Context& ctx, const std::string& key,
                                                 const std::string& upload_id,
                                                 const std::vector<PartETag>& parts) = 0;
  virtual Result<MultipartUpload> CreateMultipart(const Context& ctx, const std::string& key,
                                                  int64_t size, const StringMap& metadata,
                                                  const StringMap& tags, bool overwrite) = 0;
  virtual bool IsKeySupported(const std::string& key) = 0;
  virtual bool IsMultipartSupported() = 0;
  virtual Result<bool> IsObjectLockEnabled(const Context& ctx) = 0;
  virtual bool IsObjectLockSupported() = 0;
  virtual bool IsVersioningSupported() = 0;
  virtual Result<std::map<int32_t, std::string>> ListParts(const Context& ctx,
                                                           const std::string& key,
                                                           const std::string& upload_id,
                                                           int max_parts) = 0;
  virtual Result<std::vector<ObjectHeader>> ListVersions(const Context& ctx,
                                                         const std::string& key) = 0;
  virtual Result<ObjectHeader> Put(const Context& ctx, const std::string& key, Reader& content,
                                   int64_t size, const StringMap& metadata, const StringMap& tags,
                                   bool overwrite) = 0;
  virtual Result<ObjectHeader> PutDeleteMarker(const Context& ctx, const std::string& key) = 0;
  virtual Error PutVersionTags(const Context& ctx, const std::string& key,
                               const std::string& version_id, const StringMap& tags) = 0;
  virtual Error SetLegalHold(const Context& ctx, const std::string& key,
                             const std::string& version_id, const std::string& status) = 0;
  virtual Error SetRetention(const Context& ctx, const std::string& key,
                             const std::string& version_id, const std::string& mode,
                             Instant retain_until) = 0;
  virtual void SetVersioned(bool versioned) = 0;
  // nullopt for a missing key (never an error).
  virtual Result<std::optional<ObjectHeader>> Stat(const Context& ctx, const std::string& key) = 0;
  virtual Result<std::optional<ObjectHeader>> StatVersion(const Context& ctx,
                                                          const std::string& key,
                                                          const std::string& version_id) = 0;
  virtual Result<std::string> UploadPart(const Context& ctx, const std::string& key,
                                         const std::string& upload_id, int32_t part_number,
                                         Reader& content, int64_t size) = 0;
  virtual Error WriteChecksum(const Context& ctx, const std::string& key,
                              const std::string& md5) = 0;
  virtual Error WriteVersionedChecksum(const Context& ctx, const std::string& key,
                                       const std::string& version_id, const std::string& md5) = 0;
};

}  // namespace velkor::ports
