/*
 * Implements the S3 destination by mapping relative keys to prefixed object names with FullKey.
 * Each operation goes either to the high-level client adapter (single puts, stats, listings, tags,
 * locks) or to the core adapter (multipart calls). Create-only uploads rest on two things:
 * ShouldGuardOverwrite, which asks the bucket's versioning status once per sink, and
 * guarded_uploads_, a mutex-protected set. That set carries the create-only decision from
 * CreateMultipart to CompleteMultipart and loses an id on completion or on a successful abort.
 * Upload bodies go through a counting reader so a failure reports how much was sent, and 412
 * refusals are joined with ErrDestinationExists.
 */
#include "transfer/infra/s3/sink.hpp"

#include <fmt/format.h>

#include "platform/md5.hpp"
#include "platform/quote.hpp"
#include "platform/s3/error_response.hpp"
#include "platform/strings.hpp"
#include "transfer/infra/s3/client.hpp"
#include "transfer/infra/s3/objects.hpp"

namespace velkor::s3 {

namespace ps3 = platform::s3;

namespace {

// HTTP status S3 answers when an If-None-Match "*" condition meets an existing object;
// RefusedAsExisting keys on it.
constexpr int kPreconditionFailed = 412;
// A HEAD of a missing object answers 404; Head turns it into nullopt instead of an error.
constexpr int kNotFound = 404;

// Splits the neutral metadata map. Any spelling of content-type, compared lower-cased, becomes the
// request's content type, and an empty value leaves it unset. Every other non-empty name goes to
// user metadata unchanged, and tags pass through as they are.
ps3::PutObjectOptions BuildPutOptions(const ports::StringMap& metadata,
                                      const ports::StringMap& tags) {
  ps3::PutObjectOptions o;
  for (const auto& [name, value] : metadata) {
    if (name.empty()) continue;
    if (ToLowerASCII(name) == "content-type") {
      if (!value.empty()) o.content_type = value;
      continue;
    }
    o.user_metadata[name] = value;
  }
  o.user_tags = tags;
  return o;
}

// A refusal of a create-only request keeps both the sentinel and the store's
// own error reachable.
Error RefusedAsExisting(const Error& err) {
  // Other failures pass through untouched, so only a 412 is treated as the key already existing.
  if (ps3::ErrorStatus(err) != kPreconditionFailed) return err;
  return Join({ports::ErrDestinationExists(), err});
}

// Header from a HEAD answer; no version id is copied, and StatVersion adds it itself.
ports::ObjectHeader StatHeader(const std::string& key, const ps3::ObjectInfo& info) {
  ports::ObjectHeader h;
  h.Key = key;
  h.Size = info.size;
  h.ETag = TrimETag(info.etag);
  h.ModTime = info.last_modified;
  return h;
}

// Header from a finished upload, including the version id the store assigned.
ports::ObjectHeader UploadHeader(const std::string& key, const ps3::UploadInfo& info) {
  ports::ObjectHeader h;
  h.Key = key;
  h.Size = info.size;
  h.ETag = TrimETag(info.etag);
  h.ModTime = info.last_modified;
  h.VersionID = info.version_id;
  return h;
}

}  // namespace

Sink::Sink(std::string bucket, std::string prefix, std::shared_ptr<ps3::S3ClientAdapter> client,
           std::shared_ptr<ps3::S3CoreAdapter> core, bool override)
    : bucket_(std::move(bucket)),
      prefix_(std::move(prefix)),
      client_(std::move(client)),
      core_(std::move(core)),
      override_(override) {}

std::shared_ptr<Sink> NewSink(std::string bucket, std::string prefix,
                              std::shared_ptr<ps3::S3ClientAdapter> client,
                              std::shared_ptr<ps3::S3CoreAdapter> core, bool override) {
  return std::make_shared<Sink>(std::move(bucket), std::move(prefix), std::move(client),
                                std::move(core), override);
}

// Joins prefix and key with one slash at the seam: prefix "data/" and key "/a.txt" give
// "data/a.txt". Only one trailing slash of the prefix is dropped, while every leading slash of the
// key is. An empty prefix returns the key unchanged.
std::string Sink::FullKey(const std::string& key) const {
  if (prefix_.empty()) return key;
  std::string_view p = prefix_;
  if (p.back() == '/') p.remove_suffix(1);
  std::string_view k = key;
  while (!k.empty() && k.front() == '/') k.remove_prefix(1);
  return fmt::format("{}/{}", p, k);
}

// No guard when the caller, the endpoint override or the versioned run allows replacing. Otherwise
// the bucket's versioning status is asked once, under call_once, on the first call that gets this
// far, and every later call reuses the answer.
bool Sink::ShouldGuardOverwrite(const Context& ctx, bool overwrite) {
  if (overwrite || override_ || versioned_) return false;
  std::call_once(ver_once_, [&] {
    // A failed query is not repeated: the run stays guarded.
    auto enabled = client_->BucketVersioningEnabled(ctx, bucket_);
    // A failed query and a disabled state both leave dest_versioned_ false, so uploads stay
    // create-only.
    if (enabled && *enabled) dest_versioned_ = true;
  });
  return !dest_versioned_;
}

Error Sink::AbortMultipart(const Context& ctx, const std::string& key,
                           const std::string& upload_id) {
  // The id leaves the guarded set only when the abort succeeded, so later calls for the same id
  // still see it as guarded.
  Error err = core_->AbortMultipartUpload(ctx, bucket_, FullKey(key), upload_id);
  if (!err) {
    std::lock_guard<std::mutex> lock(mu_);
    guarded_uploads_.erase(upload_id);
  }
  return err;
}

Result<ports::ObjectHeader> Sink::CompleteMultipart(const Context& ctx, const std::string& key,
                                                    const std::string& upload_id,
                                                    const std::vector<ports::PartETag>& parts) {
  std::vector<ps3::CompletePart> list;
  list.reserve(parts.size());
  for (const auto& p : parts) list.push_back({p.PartNumber, p.ETag});
  bool guarded = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Read under mu_ because other workers insert and erase upload ids at the same time.
    guarded = guarded_uploads_.contains(upload_id);
  }
  ps3::PutObjectOptions opts;
  // Uploads started guarded are completed with the same create-only condition, so it is also
  // applied when the object comes into being.
  if (guarded) opts.if_none_match = "*";
  auto info = core_->CompleteMultipartUpload(ctx, bucket_, FullKey(key), upload_id, list, opts);
  // Only guarded completions map a 412 to ErrDestinationExists. On failure the id stays in the
  // set, so a retried completion is still guarded.
  if (!info) return Fail(guarded ? RefusedAsExisting(info.error()) : info.error());
  {
    std::lock_guard<std::mutex> lock(mu_);
    guarded_uploads_.erase(upload_id);
  }
  return UploadHeader(key, *info);
}

// The size argument is unused; every upload is offered kSinkPartSize as its part size.
Result<ports::MultipartUpload> Sink::CreateMultipart(const Context& ctx, const std::string& key,
                                                     int64_t /*size*/,
                                                     const ports::StringMap& metadata,
                                                     const ports::StringMap& tags, bool overwrite) {
  const std::string name = FullKey(key);
  ps3::PutObjectOptions opts = BuildPutOptions(metadata, tags);
  const bool guarded = ShouldGuardOverwrite(ctx, overwrite);
  if (guarded) {
    // Stores accept the condition on initiation even over an existing key;
    // look first so the processor can reconcile before any part is sent.
    auto existing = Head(ctx, name, "");
    // A failed HEAD aborts the create rather than being taken as absent.
    if (!existing) return Fail(existing.error());
    // Key already present: fail before any upload is initiated, with ErrDestinationExists as the
    // cause.
    if (*existing) {
      return Fail(Wrap(ports::ErrDestinationExists(),
                       fmt::format("create multipart upload {}", Quote(name))));
    }
    opts.if_none_match = "*";
  }
  auto id = core_->NewMultipartUpload(ctx, bucket_, name, opts);
  // Unguarded creates also pass through RefusedAsExisting, which changes only 412 answers.
  if (!id) return Fail(RefusedAsExisting(id.error()));
  // Recorded only after the store issued an id, so CompleteMultipart knows to complete
  // create-only.
  if (guarded) {
    std::lock_guard<std::mutex> lock(mu_);
    guarded_uploads_.insert(*id);
  }
  return ports::MultipartUpload{*id, kSinkPartSize};
}

// Any key is accepted; FullKey does the only shaping of names.
bool Sink::IsKeySupported(const std::string& /*key*/) { return true; }

Result<bool> Sink::IsObjectLockEnabled(const Context& ctx) {
  auto cfg = client_->GetObjectLockConfig(ctx, bucket_);
  if (!cfg) {
    // The error codes for missing lock settings mean lock is off, not a failure.
    if (IsNoLockConfiguration(cfg.error())) return false;
    return Fail(cfg.error());
  }
  // Only the exact string "Enabled" counts; any other value gives false.
  return cfg->object_lock_enabled == "Enabled";
}

Result<std::map<int32_t, std::string>> Sink::ListParts(const Context& ctx, const std::string& key,
                                                       const std::string& upload_id,
                                                       int max_parts) {
  const std::string name = FullKey(key);
  std::map<int32_t, std::string> out;
  // Part-number marker; 0 asks for the first page.
  int marker = 0;
  while (true) {
    auto page = core_->ListObjectParts(ctx, bucket_, name, upload_id, marker, max_parts);
    if (!page) return Fail(page.error());
    // Keyed by part number, so a part seen on two pages keeps the later ETag, without quotes.
    for (const auto& p : page->parts) out[p.part_number] = TrimETag(p.etag);
    // A marker that does not move would list the same page forever.
    if (!page->is_truncated || page->next_part_number_marker == marker) break;
    marker = page->next_part_number_marker;
  }
  return out;
}

Result<std::vector<ports::ObjectHeader>> Sink::ListVersions(const Context& ctx,
                                                            const std::string& key) {
  const std::string name = FullKey(key);
  // The prefix equals the full name and recursion is off. A prefix also matches longer names, such
  // as "a.txt.bak" for "a.txt", which the exact-name check below drops.
  ps3::ListObjectsOptions opts;
  opts.prefix = name;
  opts.recursive = false;
  opts.with_versions = true;
  auto stream = client_->ListObjects(ctx, bucket_, opts);
  std::vector<ports::ObjectHeader> out;
  ps3::ObjectInfo e;
  while (stream->Next(e)) {
    if (e.err) return Fail(e.err);
    // Exact name only; delete markers are not reported as versions.
    if (e.key != name || e.is_delete_marker) continue;
    ports::ObjectHeader h;
    // Headers carry the caller's relative key, not the prefixed name.
    h.Key = key;
    h.Size = e.size;
    h.ETag = TrimETag(e.etag);
    h.ModTime = e.last_modified;
    h.VersionID = e.version_id;
    h.IsLatest = e.is_latest;
    out.push_back(std::move(h));
  }
  return out;
}

Result<ports::ObjectHeader> Sink::Put(const Context& ctx, const std::string& key, Reader& content,
                                      int64_t size, const ports::StringMap& metadata,
                                      const ports::StringMap& tags, bool overwrite) {
  ps3::PutObjectOptions opts = BuildPutOptions(metadata, tags);
  // Single puts carry the create-only condition on the request itself; no HEAD is made first.
  if (ShouldGuardOverwrite(ctx, overwrite)) opts.if_none_match = "*";
  // Counts what the client reads from content, so a failed upload can report how far it got.
  auto body = NewCountingReader(content);
  auto info = client_->PutObject(ctx, bucket_, FullKey(key), *body, size, opts);
  if (!info) {
    // The partial-upload error carries the bytes the body handed out before the failure, the
    // expected size, and the store's error, which is joined with ErrDestinationExists on a 412.
    return Fail(
        NewPartialUploadError(body->Written(info.error()), size, RefusedAsExisting(info.error())));
  }
  return UploadHeader(key, *info);
}

Result<ports::ObjectHeader> Sink::PutDeleteMarker(const Context& ctx, const std::string& key) {
  // An empty version id removes the current object, which on a versioned bucket leaves a delete
  // marker. The returned header has only the key.
  if (Error err = client_->RemoveObject(ctx, bucket_, FullKey(key), "")) return Fail(err);
  ports::ObjectHeader h;
  h.Key = key;
  return h;
}

Error Sink::PutVersionTags(const Context& ctx, const std::string& key,
                           const std::string& version_id, const ports::StringMap& tags) {
  // Without tags, no request is made and success is returned.
  if (tags.empty()) return Error();
  return client_->PutObjectTags(ctx, bucket_, FullKey(key), version_id, tags);
}

Error Sink::SetLegalHold(const Context& ctx, const std::string& key, const std::string& version_id,
                         const std::string& status) {
  return client_->PutObjectLegalHold(ctx, bucket_, FullKey(key), version_id, status);
}

Error Sink::SetRetention(const Context& ctx, const std::string& key, const std::string& version_id,
                         const std::string& mode, Instant retain_until) {
  return client_->PutObjectRetention(ctx, bucket_, FullKey(key), version_id, mode, retain_until,
                                     false);
}

Result<std::optional<ports::ObjectHeader>> Sink::Stat(const Context& ctx, const std::string& key) {
  const std::string name = FullKey(key);
  // Head maps 404 to nullopt, so a missing object gives an empty result, not an error.
  auto info = Head(ctx, name, "");
  if (!info) return Fail(info.error());
  if (!*info) return std::nullopt;
  ports::ObjectHeader h = StatHeader(key, **info);
  // A multipart ETag is not the content MD5, so the MD5 comes from the checksum sidecar beside the
  // object. Any trouble reading it leaves Md5 empty.
  if (IsMultipartETag(h.ETag)) {
    h.Md5 = ReadSidecarMd5(ctx, *client_, bucket_, ports::ChecksumKey(name));
  }
  // User metadata is copied raw here, without BuildMetadata's lower-casing or content type.
  h.Metadata = (*info)->user_metadata;
  return h;
}

Result<std::optional<ports::ObjectHeader>> Sink::StatVersion(const Context& ctx,
                                                             const std::string& key,
                                                             const std::string& version_id) {
  // A version stat reads neither the sidecar nor the metadata.
  auto info = Head(ctx, FullKey(key), version_id);
  if (!info) return Fail(info.error());
  if (!*info) return std::nullopt;
  ports::ObjectHeader h = StatHeader(key, **info);
  // Takes the version id the store reported rather than the one asked for.
  h.VersionID = (*info)->version_id;
  return h;
}

Result<std::optional<ps3::ObjectInfo>> Sink::Head(const Context& ctx, const std::string& name,
                                                  const std::string& version_id) {
  ps3::GetObjectOptions opts;
  opts.version_id = version_id;
  auto info = client_->StatObject(ctx, bucket_, name, opts);
  if (info) return std::move(*info);
  // Only 404 means absent; 403 and every other status stay errors.
  if (ps3::ErrorStatus(info.error()) == kNotFound) return std::nullopt;
  return Fail(info.error());
}

Result<std::string> Sink::UploadPart(const Context& ctx, const std::string& key,
                                     const std::string& upload_id, int32_t part_number,
                                     Reader& content, int64_t size) {
  auto body = NewCountingReader(content);
  auto part = core_->PutObjectPart(ctx, bucket_, FullKey(key), upload_id, part_number, *body, size);
  // Same partial-upload accounting as Put, without the 412 mapping, since parts carry no
  // condition.
  if (!part) return Fail(NewPartialUploadError(body->Written(part.error()), size, part.error()));
  // Part ETags are kept without quotes, matching what ListParts returns.
  return TrimETag(part->etag);
}

Error Sink::WriteChecksum(const Context& ctx, const std::string& key, const std::string& md5) {
  // The sidecar name derives from the full object name, so it sits under the same prefix.
  return WriteSidecar(ctx, ports::ChecksumKey(FullKey(key)), md5, "checksum sidecar");
}

Error Sink::WriteVersionedChecksum(const Context& ctx, const std::string& key,
                                   const std::string& version_id, const std::string& md5) {
  return WriteSidecar(ctx, ports::VersionedChecksumKey(FullKey(key), version_id), md5,
                      "versioned checksum sidecar");
}

Error Sink::WriteSidecar(const Context& ctx, const std::string& name, const std::string& md5,
                         const char* what) {
  ps3::PutObjectOptions opts;
  opts.content_type = "text/plain";
  // Buckets with default retention refuse uploads without Content-MD5.
  opts.content_md5_hex = Md5Hex(md5);
  // The body is the MD5 text itself and the size is its byte length, so a 32-character digest
  // uploads 32 bytes.
  StringReader text(md5);
  auto body = NewCountingReader(text);
  const auto size = static_cast<int64_t>(md5.size());
  auto info = client_->PutObject(ctx, bucket_, name, *body, size, opts);
  if (!info) {
    // Names the sidecar in the error so its failure is told apart from the object's own.
    Error cause = Wrap(info.error(), fmt::format("{} {}", what, name));
    return NewPartialUploadError(body->Written(info.error()), size, cause);
  }
  return Error();
}

}  // namespace velkor::s3
