/*
 * Provides in-memory test doubles for the transfer ports. FakeSource serves seeded objects and can
 * inject failures. FakeSink keeps a version history per key, plus multipart uploads.
 * FakeObservability appends every metric and event it receives. FakeTaskRepository keeps task rows
 * keyed by run, key and version id, plus one record per run, and answers each query by scanning
 * them. Each class guards its state with its own mutex mu_, and every Locked helper expects the
 * caller to already hold it. Public knobs such as list_error, fail_open, fail_put, fail_put_times,
 * fail_checksum, stat_error and fail_update inject failures, while accessors like OpenCount,
 * PutCount, Versions, Updates and Rows let tests see what the code under test did.
 */
#include "support/fakes.hpp"

#include <algorithm>
#include <cctype>

#include "platform/io.hpp"
#include "platform/md5.hpp"
#include "transfer/domain/service/metadata/metadata.hpp"
#include "transfer/infra/state/store.hpp"

namespace velkor::testing {

// ---------------- FakeSource ----------------

void FakeSource::Add(ports::ObjectHeader header, std::string content) {
  // Missing fields are derived from the content. A Size of 0 with a non-empty body takes the body
  // length. Md5 defaults to the MD5 hex of the body, and ETag defaults to that Md5, but delete
  // markers keep both empty. The trailing {} leaves the object's remaining member default, so
  // GetObjectLock reports no lock for it. objects_ keeps insertion order, which List and
  // OpenLocked depend on.
  std::lock_guard<std::mutex> l(mu_);
  // A Size that is already non-zero is kept even when it differs from the body length, so a seeded
  // header can disagree with its content.
  if (header.Size == 0 && !content.empty()) header.Size = static_cast<int64_t>(content.size());
  if (header.Md5.empty() && !header.IsDeleteMarker) header.Md5 = Md5Hex(content);
  if (header.ETag.empty() && !header.IsDeleteMarker) header.ETag = header.Md5;
  objects_.push_back({std::move(header), std::move(content), {}});
}

void FakeSource::AddObject(const std::string& key, const std::string& content, Instant mtime) {
  ports::ObjectHeader h;
  h.Key = key;
  h.Size = static_cast<int64_t>(content.size());
  // A zero mtime is replaced by a fixed non-zero Unix time, so every object seeded this way has a
  // ModTime; all of them share that same default.
  h.ModTime = mtime.IsZero() ? Instant::FromUnix(1'600'000'000) : mtime;
  h.IsLatest = true;
  Add(std::move(h), content);
}

// Cancellation takes priority over the injected access_error; an empty access_error means access
// succeeds.
Error FakeSource::CheckAccess(const Context& ctx) {
  if (ctx.Done()) return ctx.Err();
  return access_error;
}

// Returns the Lock of the first seeded object whose key matches and whose version matches. Two ids
// that ports::IsNullVersion treats as null count as equal. When nothing matches, the result is a
// default ObjectLockInfo rather than an error.
Result<ports::ObjectLockInfo> FakeSource::GetObjectLock(const Context&, const std::string& key,
                                                        const std::string& version_id) {
  std::lock_guard<std::mutex> l(mu_);
  for (const Object& o : objects_) {
    if (o.Header.Key == key &&
        (ports::IsNullVersion(version_id) ? ports::IsNullVersion(o.Header.VersionID)
                                          : o.Header.VersionID == version_id)) {
      return o.Lock;
    }
  }
  return ports::ObjectLockInfo{};
}

// The headers are copied under mu_ and sent after the lock is released, so a Send that blocks on a
// full channel never holds mu_. The order is Add order, not key order, so StartAfter filters each
// key by plain string comparison rather than acting as a cursor into a sorted list.
Error FakeSource::List(const Context& ctx, const ports::ListInput& in,
                       Chan<ports::ObjectHeader>& out) {
  ++list_calls_;
  std::vector<ports::ObjectHeader> headers;
  {
    std::lock_guard<std::mutex> l(mu_);
    for (const Object& o : objects_) {
      if (!in.StartAfter.empty() && o.Header.Key <= in.StartAfter) continue;
      headers.push_back(o.Header);
    }
  }
  size_t sent = 0;
  for (const ports::ObjectHeader& h : headers) {
    // Fails once exactly list_fail_after headers have been sent. For example, with 5 headers and
    // list_fail_after 2, two are sent and then list_error is returned.
    if (list_error && sent == list_fail_after) return list_error;
    // The rate-limit hook runs before each send, and any error it returns stops the listing with
    // that error.
    if (in.RPSWait) {
      if (Error err = in.RPSWait()) return err;
    }
    // When Send returns false, a cancelled context reports its own error; otherwise the channel is
    // taken to be closed.
    if (!out.Send(ctx, h)) return ctx.Err() ? ctx.Err() : Error::New("list: queue closed");
    ++sent;
  }
  // This covers list_fail_after equal to the header count, including 0 with nothing to send. A
  // list_fail_after larger than the count never triggers list_error.
  if (list_error && sent == list_fail_after) return list_error;
  return Error();
}

// The caller holds mu_. Every attempt is counted in opens_ before the injected fail_open check, so
// failed opens also show up in OpenCount.
Result<ports::OpenedObject> FakeSource::OpenLocked(const std::string& key,
                                                   const std::string& version_id,
                                                   std::optional<ports::ByteRange> range) {
  ++opens_[key];
  if (auto it = fail_open.find(key); it != fail_open.end()) return Fail(it->second);
  const Object* found = nullptr;
  for (const Object& o : objects_) {
    if (o.Header.Key != key || o.Header.IsDeleteMarker) continue;
    // With an empty version_id, the result is the last matching entry marked IsLatest, or the
    // first match if none is latest. For example, [A, B(latest), C] yields B. With a version id,
    // the last entry with that id wins, and null-style ids match each other. Delete markers are
    // never opened.
    if (version_id.empty()
            ? o.Header.IsLatest || found == nullptr
            : o.Header.VersionID == version_id ||
                  (ports::IsNullVersion(version_id) && ports::IsNullVersion(o.Header.VersionID))) {
      found = &o;
    }
  }
  if (found == nullptr) return Fail(Error::New("object not found: " + key));
  std::string content = found->Content;
  if (range) {
    // The range is inclusive and clamped to the body. With a 10-byte body, {8,20} gives start 8
    // and end 9, which is 2 bytes. {12,15} gives start 10 and end 9, which is empty. An empty body
    // always gives end -1, so the result is empty.
    int64_t start = std::min<int64_t>(range->Start, static_cast<int64_t>(content.size()));
    int64_t end = std::min<int64_t>(range->End, static_cast<int64_t>(content.size()) - 1);
    content = end >= start ? content.substr(start, end - start + 1) : "";
  }
  ports::OpenedObject opened;
  // The reader gets its own copy of the body, so later changes to objects_ do not affect an open
  // reader.
  opened.Body = std::make_unique<StringReader>(std::move(content));
  opened.Header = found->Header;
  return opened;
}

Result<ports::OpenedObject> FakeSource::Open(const Context& ctx, const std::string& key,
                                             std::optional<ports::ByteRange> range) {
  // Passes an empty version id, which takes OpenLocked's latest-object branch.
  if (ctx.Done()) return Fail(ctx.Err());
  std::lock_guard<std::mutex> l(mu_);
  return OpenLocked(key, "", range);
}

Result<ports::OpenedObject> FakeSource::OpenVersion(const Context& ctx, const std::string& key,
                                                    const std::string& version_id,
                                                    std::optional<ports::ByteRange> range) {
  if (ctx.Done()) return Fail(ctx.Err());
  std::lock_guard<std::mutex> l(mu_);
  // An empty version_id becomes the literal "null", so OpenVersion always takes the version-id
  // branch of OpenLocked and never falls back to the latest object.
  return OpenLocked(key, version_id.empty() ? "null" : version_id, range);
}

// Returns the server_time field as is and does not check the context.
Result<Instant> FakeSource::ServerTime(const Context&) { return server_time; }

// Counts open attempts, including failed ones; a key never opened gives 0.
int FakeSource::OpenCount(const std::string& key) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = opens_.find(key);
  return it == opens_.end() ? 0 : it->second;
}

// ---------------- FakeSink ----------------

namespace {
// S3's code for an unknown upload, marked the way destinations mark it.
Error NoSuchUpload() { return Error::WithCause("NoSuchUpload", ports::ErrNoSuchUpload()); }
}  // namespace

// The caller holds mu_. An entry in fail_put fails every call for that key and is checked first.
// fail_put_times counts down: with a value of 2, two calls fail and the third returns no error.
Error FakeSink::InjectedPutFailureLocked(const std::string& key) {
  if (auto it = fail_put.find(key); it != fail_put.end()) return it->second;
  if (auto it = fail_put_times.find(key); it != fail_put_times.end() && it->second > 0) {
    --it->second;
    return Error::New("injected put failure: " + key);
  }
  return Error();
}

// The caller holds mu_. With overwrite false, a key whose newest entry is live is refused with
// ErrDestinationExists joined to a 412 message. A newest entry that is a delete marker counts as
// absent, so the write goes through.
Result<ports::ObjectHeader> FakeSink::StoreLocked(const std::string& key, std::string content,
                                                  const ports::StringMap& metadata,
                                                  bool overwrite) {
  auto& versions = objects_[key];
  if (!overwrite && !versions.empty() && !versions.back().Header.IsDeleteMarker) {
    return Fail(Join({ports::ErrDestinationExists(), Error::New("412 Precondition Failed")}));
  }
  Version v;
  v.Header.Key = key;
  v.Header.Size = static_cast<int64_t>(content.size());
  v.Header.Md5 = Md5Hex(content);
  v.Header.ETag = v.Header.Md5;
  v.Header.Metadata = metadata;
  // ModTime uses the counter before this store advances it, so successive stores get increasing
  // times: the first is base+0, the next base+1. Delete markers with versioning on also advance
  // the counter. Version ids come out as "dv1", "dv2", and so on.
  v.Header.ModTime = Instant::FromUnix(1'700'000'000 + next_version_);
  v.Header.IsLatest = true;
  v.Header.VersionID = versioning_ ? "dv" + std::to_string(++next_version_) : "";
  // Without versioning, the counter still advances so ModTimes stay distinct. The history is
  // cleared, leaving one entry with an empty VersionID.
  if (!versioning_) {
    ++next_version_;
    versions.clear();
  }
  // Older entries lose IsLatest and the new one is appended, so back() is always the newest entry.
  // Stat, Content, Keys and FindVersionLocked all rely on that.
  for (Version& old : versions) old.Header.IsLatest = false;
  v.Content = std::move(content);
  versions.push_back(v);
  // puts_ counts every successful store. That includes completed multipart uploads and checksum
  // objects, but not delete markers.
  ++puts_;
  return v.Header;
}

// The caller holds mu_. An empty id or the literal "null" selects the newest entry, even when it
// is a delete marker. Any other id must match VersionID exactly. An unknown key or an empty
// history gives nullptr.
FakeSink::Version* FakeSink::FindVersionLocked(const std::string& key,
                                               const std::string& version_id) {
  auto it = objects_.find(key);
  if (it == objects_.end() || it->second.empty()) return nullptr;
  if (version_id.empty() || version_id == "null") return &it->second.back();
  for (Version& v : it->second) {
    if (v.Header.VersionID == version_id) return &v;
  }
  return nullptr;
}

// The key argument is ignored. An unknown or completed upload gives NoSuchUpload. Aborting an
// already aborted upload succeeds again. The upload stays in uploads_, so GetUpload still shows
// it.
Error FakeSink::AbortMultipart(const Context&, const std::string&, const std::string& upload_id) {
  if (!multipart_) return ports::ErrMultipartNotSupported();
  std::lock_guard<std::mutex> l(mu_);
  auto it = uploads_.find(upload_id);
  if (it == uploads_.end() || it->second.Completed) return NoSuchUpload();
  it->second.Aborted = true;
  return Error();
}

Result<ports::ObjectHeader> FakeSink::CompleteMultipart(const Context& ctx, const std::string& key,
                                                        const std::string& upload_id,
                                                        const std::vector<ports::PartETag>& parts) {
  // The upload must exist and be neither aborted nor completed. The multipart_ switch is checked
  // before cancellation.
  if (!multipart_) return Fail(ports::ErrMultipartNotSupported());
  if (ctx.Done()) return Fail(ctx.Err());
  std::lock_guard<std::mutex> l(mu_);
  auto it = uploads_.find(upload_id);
  if (it == uploads_.end() || it->second.Aborted || it->second.Completed) {
    return Fail(NoSuchUpload());
  }
  // The injected failure comes after the upload checks but before Completed is set, so the upload
  // stays open and a retry can complete it.
  if (Error err = InjectedPutFailureLocked(key)) return Fail(err);
  std::string content;
  int32_t last = 0;
  for (const ports::PartETag& p : parts) {
    auto part = it->second.Parts.find(p.PartNumber);
    // Parts must be strictly ascending, already uploaded, and carry the MD5 hex of the stored
    // bytes. For example, {1,3} works when both exist, while {2,1} fails at part 1 because 1 <= 2.
    // Uploaded parts that are not listed are left out of the object, and an empty list stores an
    // empty object.
    if (p.PartNumber <= last || part == it->second.Parts.end() || Md5Hex(part->second) != p.ETag) {
      return Fail(Error::New("InvalidPart"));
    }
    last = p.PartNumber;
    content += part->second;
  }
  // overwrite is passed as true, so the existence check happens only in CreateMultipart. The
  // metadata given at creation is not kept, and the stored object gets empty metadata.
  it->second.Completed = true;
  return StoreLocked(key, std::move(content), {}, true);
}

// The size and both maps are ignored. Ids are "upload-1", "upload-2", and so on per sink. The
// returned upload always carries the fixed value 5*1024*1024 alongside the id.
Result<ports::MultipartUpload> FakeSink::CreateMultipart(const Context& ctx, const std::string& key,
                                                         int64_t, const ports::StringMap&,
                                                         const ports::StringMap&, bool overwrite) {
  if (!multipart_) return Fail(ports::ErrMultipartNotSupported());
  if (ctx.Done()) return Fail(ctx.Err());
  std::lock_guard<std::mutex> l(mu_);
  if (!overwrite) {
    auto it = objects_.find(key);
    if (it != objects_.end() && !it->second.empty() && !it->second.back().Header.IsDeleteMarker) {
      return Fail(Join({ports::ErrDestinationExists(), Error::New("412 Precondition Failed")}));
    }
  }
  std::string id = "upload-" + std::to_string(++next_upload_);
  // Records a fresh upload for key with no parts and both state flags false.
  uploads_[id] = Upload{key, {}, false, false};
  return ports::MultipartUpload{id, 5 * 1024 * 1024};
}

// A key counts as unsupported only if it was put into unsupported_keys.
bool FakeSink::IsKeySupported(const std::string& key) {
  std::lock_guard<std::mutex> l(mu_);
  return !unsupported_keys.contains(key);
}

// Returns the object_lock_enabled knob without checking the context.
Result<bool> FakeSink::IsObjectLockEnabled(const Context&) { return object_lock_enabled; }

// Maps each part number to the MD5 hex of its bytes, in ascending part order because the result is
// a std::map. The list stops after max_parts entries, so a max_parts of 0 or less gives an empty
// map.
Result<std::map<int32_t, std::string>> FakeSink::ListParts(const Context&, const std::string&,
                                                           const std::string& upload_id,
                                                           int max_parts) {
  if (!multipart_) return Fail(ports::ErrMultipartNotSupported());
  std::lock_guard<std::mutex> l(mu_);
  auto it = uploads_.find(upload_id);
  if (it == uploads_.end() || it->second.Aborted || it->second.Completed) {
    return Fail(NoSuchUpload());
  }
  std::map<int32_t, std::string> out;
  for (const auto& [n, content] : it->second.Parts) {
    if (static_cast<int>(out.size()) >= max_parts) break;
    out[n] = Md5Hex(content);
  }
  return out;
}

// The call is counted per key even when the key is unknown. Versions come back newest first, which
// reverses the storage order, and delete markers are included. An unknown key gives an empty list.
Result<std::vector<ports::ObjectHeader>> FakeSink::ListVersions(const Context&,
                                                                const std::string& key) {
  std::lock_guard<std::mutex> l(mu_);
  ++list_versions_calls_[key];
  std::vector<ports::ObjectHeader> out;
  auto it = objects_.find(key);
  if (it == objects_.end()) return out;
  for (auto v = it->second.rbegin(); v != it->second.rend(); ++v) out.push_back(v->Header);
  return out;
}

// The whole body is read before taking the lock, and its length must equal size exactly. The
// second map is ignored. Because the injected failure is checked after reading, the reader is
// consumed even when the put then fails.
Result<ports::ObjectHeader> FakeSink::Put(const Context& ctx, const std::string& key,
                                          Reader& content, int64_t size,
                                          const ports::StringMap& metadata, const ports::StringMap&,
                                          bool overwrite) {
  if (ctx.Done()) return Fail(ctx.Err());
  auto data = ReadAll(content);
  if (!data) return Fail(data.error());
  if (static_cast<int64_t>(data->size()) != size) {
    return Fail(Error::New("put: size mismatch: read " + std::to_string(data->size()) +
                           ", declared " + std::to_string(size)));
  }
  std::lock_guard<std::mutex> l(mu_);
  if (Error err = InjectedPutFailureLocked(key)) return Fail(err);
  return StoreLocked(key, std::move(*data), metadata, overwrite);
}

// Has no overwrite check and no injected failure, and does not count in puts_. The marker gets no
// ModTime. Without versioning it replaces the whole history with a single marker whose version id
// is empty, and the counter is not advanced.
Result<ports::ObjectHeader> FakeSink::PutDeleteMarker(const Context&, const std::string& key) {
  std::lock_guard<std::mutex> l(mu_);
  auto& versions = objects_[key];
  for (Version& old : versions) old.Header.IsLatest = false;
  Version v;
  v.Header.Key = key;
  v.Header.IsDeleteMarker = true;
  v.Header.IsLatest = true;
  v.Header.VersionID = versioning_ ? "dv" + std::to_string(++next_version_) : "";
  if (!versioning_) versions.clear();
  versions.push_back(v);
  return v.Header;
}

// Replaces the entry's tags wholesale. An empty or "null" version id targets the newest entry,
// even when that is a delete marker.
Error FakeSink::PutVersionTags(const Context&, const std::string& key,
                               const std::string& version_id, const ports::StringMap& tags) {
  std::lock_guard<std::mutex> l(mu_);
  Version* v = FindVersionLocked(key, version_id);
  if (v == nullptr) return Error::New("NoSuchVersion");
  v->Header.Tags = tags;
  return Error();
}

// The hold status is stored on the Version rather than on its header, so only Versions() shows it.
Error FakeSink::SetLegalHold(const Context&, const std::string& key, const std::string& version_id,
                             const std::string& status) {
  std::lock_guard<std::mutex> l(mu_);
  Version* v = FindVersionLocked(key, version_id);
  if (v == nullptr) return Error::New("NoSuchVersion");
  v->LegalHold = status;
  return Error();
}

// Mode and date are stored on the Version, not its header; tests read them back through
// Versions().
Error FakeSink::SetRetention(const Context&, const std::string& key, const std::string& version_id,
                             const std::string& mode, Instant retain_until) {
  std::lock_guard<std::mutex> l(mu_);
  Version* v = FindVersionLocked(key, version_id);
  if (v == nullptr) return Error::New("NoSuchVersion");
  v->RetentionMode = mode;
  v->RetainUntil = retain_until;
  return Error();
}

// Cancellation is checked before the injected stat_error. A missing key, an empty history, or a
// newest entry that is a delete marker all give an empty optional, not an error.
Result<std::optional<ports::ObjectHeader>> FakeSink::Stat(const Context& ctx,
                                                          const std::string& key) {
  if (ctx.Done()) return Fail(ctx.Err());
  std::lock_guard<std::mutex> l(mu_);
  if (stat_error) return Fail(stat_error);
  auto it = objects_.find(key);
  if (it == objects_.end() || it->second.empty() || it->second.back().Header.IsDeleteMarker) {
    return std::optional<ports::ObjectHeader>();
  }
  return std::optional<ports::ObjectHeader>(it->second.back().Header);
}

// Unlike Stat, this ignores the context and stat_error. Through FindVersionLocked it can also
// return a delete marker's header.
Result<std::optional<ports::ObjectHeader>> FakeSink::StatVersion(const Context&,
                                                                 const std::string& key,
                                                                 const std::string& version_id) {
  std::lock_guard<std::mutex> l(mu_);
  Version* v = FindVersionLocked(key, version_id);
  if (v == nullptr) return std::optional<ports::ObjectHeader>();
  return std::optional<ports::ObjectHeader>(v->Header);
}

// The key is ignored. Uploading the same part number again replaces its bytes. The returned ETag
// is the MD5 hex that CompleteMultipart compares against.
Result<std::string> FakeSink::UploadPart(const Context& ctx, const std::string&,
                                         const std::string& upload_id, int32_t part_number,
                                         Reader& content, int64_t size) {
  if (!multipart_) return Fail(ports::ErrMultipartNotSupported());
  if (ctx.Done()) return Fail(ctx.Err());
  auto data = ReadAll(content);
  if (!data) return Fail(data.error());
  if (static_cast<int64_t>(data->size()) != size) return Fail(Error::New("part size mismatch"));
  std::lock_guard<std::mutex> l(mu_);
  auto it = uploads_.find(upload_id);
  if (it == uploads_.end() || it->second.Aborted || it->second.Completed) {
    return Fail(NoSuchUpload());
  }
  std::string etag = Md5Hex(*data);
  it->second.Parts[part_number] = std::move(*data);
  return etag;
}

// fail_checksum is looked up by the data key, not the checksum key, and fail_put is not consulted.
// The md5 text becomes the body of an overwriting store, so it also counts in puts_ and appears in
// Keys.
Error FakeSink::WriteChecksum(const Context&, const std::string& key, const std::string& md5) {
  std::lock_guard<std::mutex> l(mu_);
  if (auto it = fail_checksum.find(key); it != fail_checksum.end()) return it->second;
  auto res = StoreLocked(ports::ChecksumKey(key), md5, {}, true);
  return res ? Error() : res.error();
}

// Same as WriteChecksum, but the target object is named by ports::VersionedChecksumKey from the
// key and version id.
Error FakeSink::WriteVersionedChecksum(const Context&, const std::string& key,
                                       const std::string& version_id, const std::string& md5) {
  std::lock_guard<std::mutex> l(mu_);
  if (auto it = fail_checksum.find(key); it != fail_checksum.end()) return it->second;
  auto res = StoreLocked(ports::VersionedChecksumKey(key, version_id), md5, {}, true);
  return res ? Error() : res.error();
}

// Returns only the newest live body; a latest delete marker reads as absent.
std::optional<std::string> FakeSink::Content(const std::string& key) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = objects_.find(key);
  if (it == objects_.end() || it->second.empty() || it->second.back().Header.IsDeleteMarker) {
    return std::nullopt;
  }
  return it->second.back().Content;
}

// Returns a copy of the history, oldest first, including delete markers and the lock fields.
std::vector<FakeSink::Version> FakeSink::Versions(const std::string& key) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = objects_.find(key);
  return it == objects_.end() ? std::vector<Version>{} : it->second;
}

std::optional<FakeSink::Upload> FakeSink::GetUpload(const std::string& upload_id) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = uploads_.find(upload_id);
  if (it == uploads_.end()) return std::nullopt;
  return it->second;
}

// Lists keys whose newest entry is live; keys deleted by a marker are left out.
std::vector<std::string> FakeSink::Keys() const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<std::string> out;
  for (const auto& [k, versions] : objects_) {
    if (!versions.empty() && !versions.back().Header.IsDeleteMarker) out.push_back(k);
  }
  return out;
}

int FakeSink::PutCount() const {
  std::lock_guard<std::mutex> l(mu_);
  return puts_;
}

int FakeSink::ListVersionsCount(const std::string& key) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = list_versions_calls_.find(key);
  return it == list_versions_calls_.end() ? 0 : it->second;
}

// ---------------- FakeObservability ----------------

void FakeObservability::IncCounter(const std::string& name, const ports::Labels& labels) {
  // A "value" label whose entire text parses as a double sets the increment. "2.5" adds 2.5, while
  // "3x" fails the length check and "abc" throws, so both keep 1. The label itself stays in the
  // recorded labels.
  double amount = 1;
  if (auto it = labels.find("value"); it != labels.end()) {
    try {
      size_t used = 0;
      double v = std::stod(it->second, &used);
      if (used == it->second.size()) amount = v;
    } catch (...) {
    }
  }
  std::lock_guard<std::mutex> l(mu_);
  counters_.push_back({name, amount, labels});
}

// The event name is ignored, and every payload is kept in arrival order.
Error FakeObservability::LogEvent(const std::string&, const ports::Payload& payload) {
  std::lock_guard<std::mutex> l(mu_);
  events_.push_back(payload);
  return Error();
}

// Each observation is appended, so the full history stays available through Histograms().
void FakeObservability::ObserveHistogram(const std::string& name, double value,
                                         const ports::Labels& labels) {
  std::lock_guard<std::mutex> l(mu_);
  histograms_.push_back({name, value, labels});
}

// Every set is appended rather than replacing earlier ones; Gauge picks the most recent one.
void FakeObservability::SetGauge(const std::string& name, double value,
                                 const ports::Labels& labels) {
  std::lock_guard<std::mutex> l(mu_);
  gauges_.push_back({name, value, labels});
}

std::vector<ports::Payload> FakeObservability::Events() const {
  std::lock_guard<std::mutex> l(mu_);
  return events_;
}

// Only object payloads whose "type" field equals type are returned, in arrival order.
std::vector<ports::Payload> FakeObservability::EventsOfType(const std::string& type) const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<ports::Payload> out;
  for (const auto& e : events_) {
    if (e.is_object() && e.value("type", "") == type) out.push_back(e);
  }
  return out;
}

// Sums the increments of every recording with this name, across all label sets.
double FakeObservability::CounterTotal(const std::string& name) const {
  std::lock_guard<std::mutex> l(mu_);
  double total = 0;
  for (const Metric& m : counters_) {
    if (m.Name == name) total += m.Value;
  }
  return total;
}

std::vector<FakeObservability::Metric> FakeObservability::Counters() const {
  std::lock_guard<std::mutex> l(mu_);
  return counters_;
}

std::vector<FakeObservability::Metric> FakeObservability::Gauges() const {
  std::lock_guard<std::mutex> l(mu_);
  return gauges_;
}

std::vector<FakeObservability::Metric> FakeObservability::Histograms() const {
  std::lock_guard<std::mutex> l(mu_);
  return histograms_;
}

// Scans backward, so the newest value whose labels are exactly equal wins. A label set with any
// extra or missing entry does not match.
std::optional<double> FakeObservability::Gauge(const std::string& name,
                                               const ports::Labels& labels) const {
  std::lock_guard<std::mutex> l(mu_);
  for (auto it = gauges_.rbegin(); it != gauges_.rend(); ++it) {
    if (it->Name == name && it->Labels == labels) return it->Value;
  }
  return std::nullopt;
}

// ---------------- FakeTaskRepository ----------------

namespace {

// Strings pass through, integers become decimal text, bools become "1" or "0", and any other
// alternative is read as an Instant and formatted with RFC3339Nano.
std::string Text(const model::FieldValue& v) {
  if (auto s = std::get_if<std::string>(&v)) return *s;
  if (auto i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (auto b = std::get_if<bool>(&v)) return *b ? "1" : "0";
  return std::get<Instant>(v).RFC3339Nano();
}
// Bools become 1 or 0, and strings go through atoll, so "12abc" gives 12 and "abc" gives 0. Any
// other alternative gives 0.
int64_t Int(const model::FieldValue& v) {
  if (auto i = std::get_if<int64_t>(&v)) return *i;
  if (auto b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (auto s = std::get_if<std::string>(&v)) return std::atoll(s->c_str());
  return 0;
}
// Anything that is not an Instant reads as the zero Instant.
Instant Time(const model::FieldValue& v) {
  if (auto t = std::get_if<Instant>(&v)) return *t;
  return Instant();
}

// Lowercases ASCII letters only; other bytes are left unchanged.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Rows without modification time first, then by time, then version id.
bool VersionOrder(const FakeTaskRepository::Row& a, const FakeTaskRepository::Row& b) {
  // For example, a row with zero ModTime sorts before one at time 5. Rows at 5 with ids "a" and
  // "b" then sort by id.
  if (a.ModTime.IsZero() != b.ModTime.IsZero()) return a.ModTime.IsZero();
  if (a.ModTime != b.ModTime) return a.ModTime < b.ModTime;
  return a.VersionID < b.VersionID;
}

}  // namespace

// If the stored metadata text fails to decode, Metadata keeps its default instead of failing.
// Attempt is narrowed from the row's integer to int.
repositories::ResumeTask ToResumeTask(const FakeTaskRepository::Row& row) {
  repositories::ResumeTask t;
  t.Key = row.Key;
  t.VersionID = row.VersionID;
  t.DstVersionID = row.DstVersionID;
  t.Overwrite = row.Overwrite;
  t.IsDeleteMarker = row.IsDeleteMarker;
  t.Size = row.Size;
  t.ETag = row.ETag;
  t.ModTime = row.ModTime;
  if (auto md = metadata::DecodeMetadata(row.Metadata)) t.Metadata = *md;
  t.StorageClass = row.StorageClass;
  t.Attempt = static_cast<int>(row.Attempt);
  t.RetentionMode = row.RetentionMode;
  t.RetainUntilDate = row.RetentionUntil;
  t.LegalHold = row.LegalHold;
  return t;
}

// Looks up the version id exactly as given, without NormalizeVersionID. An empty UploadID counts
// as no saved state.
Result<std::optional<model::UploadState>> FakeTaskRepository::LoadUploadState(
    const std::string& run_id, const std::string& key, const std::string& version_id) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = rows_.find({run_id, key, version_id});
  if (it == rows_.end() || it->second.UploadID.empty()) return std::optional<model::UploadState>();
  return std::optional<model::UploadState>(
      model::UploadState{it->second.UploadID, it->second.PartSize});
}

// Only an existing row is changed; a missing row is silently accepted. The version id is not
// normalized, so it must match the stored form.
Error FakeTaskRepository::SaveUploadState(const std::string& run_id, const std::string& key,
                                          const std::string& version_id,
                                          const std::string& upload_id, int64_t part_size) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = rows_.find({run_id, key, version_id});
  if (it == rows_.end()) return Error();  // an UPDATE of no row changes nothing
  it->second.UploadID = upload_id;
  it->second.PartSize = part_size;
  return Error();
}

// Every field name is checked against state::AllowedObjectColumns before locking. One disallowed
// name rejects the whole call and changes nothing.
Error FakeTaskRepository::UpdateObject(const std::string& run_id, const std::string& key,
                                       const std::string& version_id,
                                       const model::TaskStatus& status,
                                       const model::Fields& fields) {
  for (const auto& [name, value] : fields) {
    if (!state::AllowedObjectColumns().contains(name)) {
      return Error::New("disallowed column name in UpdateObject fields: \"" + name + "\"");
    }
  }
  std::lock_guard<std::mutex> l(mu_);
  // An injected failure for the key returns before the update is logged or any row is touched.
  if (auto it = fail_update.find(key); it != fail_update.end()) return it->second;
  std::string vid = model::NormalizeVersionID(version_id);
  // Each accepted call is logged with the normalized version id, in call order, for Updates().
  updates_.push_back({key, vid, status, fields});
  // The row is created if it is missing. Fields not passed keep their earlier values, while Status
  // is replaced on every call.
  Row& r = rows_[{run_id, key, vid}];
  r.RunID = run_id;
  r.Key = key;
  r.VersionID = vid;
  r.Status = status;
  for (const auto& [name, v] : fields) {
    // Allowed names with no branch here leave the row unchanged. Boolean columns treat any
    // non-zero Int value as true.
    if (name == "size")
      r.Size = Int(v);
    else if (name == "etag")
      r.ETag = Text(v);
    else if (name == "mtime")
      r.ModTime = Time(v);
    else if (name == "metadata")
      r.Metadata = Text(v);
    else if (name == "storage_class")
      r.StorageClass = Text(v);
    else if (name == "attempt")
      r.Attempt = Int(v);
    else if (name == "error")
      r.Error = Text(v);
    else if (name == "started_at")
      r.StartedAt = Time(v);
    else if (name == "finished_at")
      r.FinishedAt = Time(v);
    else if (name == "is_latest")
      r.IsLatest = Int(v) != 0;
    else if (name == "is_delete_marker")
      r.IsDeleteMarker = Int(v) != 0;
    else if (name == "upload_id")
      r.UploadID = Text(v);
    else if (name == "part_size")
      r.PartSize = Int(v);
    else if (name == "verified")
      r.Verified = Text(v);
    else if (name == "dst_version_id")
      r.DstVersionID = Text(v);
    else if (name == "retention_mode")
      r.RetentionMode = Text(v);
    else if (name == "retention_until")
      r.RetentionUntil = Time(v);
    else if (name == "legal_hold")
      r.LegalHold = Text(v);
    else if (name == "job_number")
      r.JobNumber = Int(v);
    else if (name == "overwrite")
      r.Overwrite = Int(v) != 0;
  }
  return Error();
}

// Normalizes the version id the same way UpdateObject does, so both address the same row.
Result<std::optional<repositories::PreviousObject>> FakeTaskRepository::PreviousObject(
    const std::string& run_id, const std::string& key, const std::string& version_id) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = rows_.find({run_id, key, model::NormalizeVersionID(version_id)});
  if (it == rows_.end()) return std::optional<repositories::PreviousObject>();
  const Row& r = it->second;
  return std::optional<repositories::PreviousObject>(
      repositories::PreviousObject{r.Status, r.Size, r.ETag, r.ModTime});
}

// The caller holds mu_. Returns copies of the rows for run_id that pass pred, in rows_ iteration
// order.
template <class Pred>
std::vector<FakeTaskRepository::Row> FakeTaskRepository::SelectLocked(const std::string& run_id,
                                                                      Pred pred) const {
  std::vector<Row> out;
  for (const auto& [k, r] : rows_) {
    if (std::get<0>(k) == run_id && pred(r)) out.push_back(r);
  }
  return out;
}

// Called without mu_ held, so the callback may call back into the repository. Iteration stops at
// the first callback error, which is returned.
Error FakeTaskRepository::IterateUnlocked(const std::vector<Row>& rows,
                                          const repositories::ResumeTaskFn& fn) const {
  for (const Row& r : rows) {
    if (Error err = fn(ToResumeTask(r))) return err;
  }
  return Error();
}

// Selects completed, non-delete-marker rows, optionally limited to one job. unverified_only keeps
// rows whose Verified is unset or empty. The callbacks run after the lock is released.
Error FakeTaskRepository::IterateCompleted(const std::string& run_id, std::optional<int64_t> job,
                                           bool unverified_only,
                                           const repositories::ResumeTaskFn& fn) {
  std::vector<Row> rows;
  {
    std::lock_guard<std::mutex> l(mu_);
    rows = SelectLocked(run_id, [&](const Row& r) {
      return r.Status == model::kStatusCompleted && !r.IsDeleteMarker &&
             (!job || r.JobNumber == *job) &&
             (!unverified_only || !r.Verified || r.Verified->empty());
    });
  }
  return IterateUnlocked(rows, fn);
}

Error FakeTaskRepository::AllCompletedTasks(const std::string& run_id,
                                            const repositories::ResumeTaskFn& fn) {
  return IterateCompleted(run_id, std::nullopt, false, fn);
}

Error FakeTaskRepository::AllCompletedTasksByJob(const std::string& run_id, int64_t job,
                                                 const repositories::ResumeTaskFn& fn) {
  return IterateCompleted(run_id, job, false, fn);
}

// Removes the run's rows only; its run record and the updates_ log stay.
Error FakeTaskRepository::DeleteRunObjects(const std::string& run_id) {
  std::lock_guard<std::mutex> l(mu_);
  std::erase_if(rows_, [&](const auto& kv) { return std::get<0>(kv.first) == run_id; });
  return Error();
}

// Returns one entry per row with a non-empty error, so a repeated message appears once per row.
Result<std::vector<std::string>> FakeTaskRepository::Errors(const std::string& run_id) {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<std::string> out;
  for (const Row& r : SelectLocked(run_id, [](const Row& r) { return !r.Error.empty(); })) {
    out.push_back(r.Error);
  }
  return out;
}

// True when another key in the run differs from key only in ASCII case, for example "A.txt"
// against "a.txt". Rows for key itself, in any version, do not count.
Result<bool> FakeTaskRepository::HasCaseConflict(const std::string& run_id,
                                                 const std::string& key) {
  std::lock_guard<std::mutex> l(mu_);
  std::string lower = Lower(key);
  return !SelectLocked(run_id, [&](const Row& r) {
            return r.Key != key && Lower(r.Key) == lower;
          }).empty();
}

// The caller holds mu_. Counts, per key, copied rows and glacier rows, ignoring excluded ones.
// With a job, only rows of that job count, and copied means completed. Without a job, copied means
// model::IsBaselineDone. A key with copies and no glacier counts as complete, both as partial, and
// glacier only as fully skipped. A key with neither counts nowhere.
model::KeyHistoryStats FakeTaskRepository::HistoryLocked(const std::string& run_id,
                                                         std::optional<int64_t> job) const {
  std::map<std::string, std::pair<int, int>> per_key;  // copied, glacier
  for (const Row& r : SelectLocked(run_id, [&](const Row& r) {
         return r.Status != model::kStatusExcluded && (!job || r.JobNumber == *job);
       })) {
    auto& [copied, glacier] = per_key[r.Key];
    bool done = job ? r.Status == model::kStatusCompleted : model::IsBaselineDone(r.Status);
    if (done) ++copied;
    if (r.Status == model::kStatusGlacier) ++glacier;
  }
  model::KeyHistoryStats s;
  for (const auto& [k, c] : per_key) {
    if (c.first > 0 && c.second == 0) ++s.CompleteHistory;
    if (c.first > 0 && c.second > 0) ++s.PartialHistory;
    if (c.first == 0 && c.second > 0) ++s.FullySkipped;
  }
  return s;
}

Result<model::KeyHistoryStats> FakeTaskRepository::KeyHistoryStats(const std::string& run_id) {
  std::lock_guard<std::mutex> l(mu_);
  return HistoryLocked(run_id, std::nullopt);
}

Result<model::KeyHistoryStats> FakeTaskRepository::KeyHistoryStatsByJob(const std::string& run_id,
                                                                        int64_t job) {
  std::lock_guard<std::mutex> l(mu_);
  return HistoryLocked(run_id, job);
}

// Sorts the key's resumable rows by VersionOrder and returns the first one strictly after the
// cursor. For example, with cursor (10,"b"), row (10,"b") is skipped and (10,"c") is returned. An
// exhausted list gives an empty optional.
Result<std::optional<repositories::ResumeTask>> FakeTaskRepository::NextResumeTask(
    const std::string& run_id, const std::string& key,
    const std::optional<repositories::ResumeCursor>& cursor) {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<Row> rows = SelectLocked(
      run_id, [&](const Row& r) { return r.Key == key && model::IsResumable(r.Status); });
  std::sort(rows.begin(), rows.end(), VersionOrder);
  for (const Row& r : rows) {
    if (cursor) {
      Row c;
      c.ModTime = cursor->ModTime;
      c.VersionID = cursor->VersionID;
      if (!VersionOrder(c, r)) continue;
    }
    return std::optional<repositories::ResumeTask>(ToResumeTask(r));
  }
  return std::optional<repositories::ResumeTask>();
}

// The caller holds mu_. One row can count in several buckets, for example GOVERNANCE together with
// ON. NoLockSettings needs no mode and a hold that is empty or OFF. All comparisons are
// case-sensitive.
model::ObjectLockStats FakeTaskRepository::LockStatsLocked(const std::string& run_id,
                                                           std::optional<int64_t> job) const {
  model::ObjectLockStats s;
  for (const Row& r :
       SelectLocked(run_id, [&](const Row& r) { return !job || r.JobNumber == *job; })) {
    if (r.RetentionMode == "GOVERNANCE") ++s.RetentionGovernance;
    if (r.RetentionMode == "COMPLIANCE") ++s.RetentionCompliance;
    if (r.LegalHold == "ON") ++s.LegalHoldOn;
    if (r.RetentionMode.empty() && (r.LegalHold.empty() || r.LegalHold == "OFF")) {
      ++s.NoLockSettings;
    }
  }
  return s;
}

Result<model::ObjectLockStats> FakeTaskRepository::ObjectLockStats(const std::string& run_id) {
  std::lock_guard<std::mutex> l(mu_);
  return LockStatsLocked(run_id, std::nullopt);
}

Result<model::ObjectLockStats> FakeTaskRepository::ObjectLockStatsByJob(const std::string& run_id,
                                                                        int64_t job) {
  std::lock_guard<std::mutex> l(mu_);
  return LockStatsLocked(run_id, job);
}

// The caller holds mu_. Every selected row adds to TotalCount and TotalBytes. Statuses outside
// these six appear only in the totals.
model::ObjectStats FakeTaskRepository::StatsLocked(const std::string& run_id,
                                                   std::optional<int64_t> job) const {
  model::ObjectStats s;
  for (const Row& r :
       SelectLocked(run_id, [&](const Row& r) { return !job || r.JobNumber == *job; })) {
    ++s.TotalCount;
    s.TotalBytes += r.Size;
    if (r.Status == model::kStatusCompleted) ++s.SucceededCount, s.DoneBytes += r.Size;
    if (r.Status == model::kStatusPending) ++s.PendingCount, s.PendingBytes += r.Size;
    if (r.Status == model::kStatusRunning) ++s.RunningCount, s.RunningBytes += r.Size;
    if (r.Status == model::kStatusFailed) ++s.FailedCount, s.FailedBytes += r.Size;
    if (r.Status == model::kStatusSkipped) ++s.SkippedCount, s.SkippedBytes += r.Size;
    if (r.Status == model::kStatusExcluded) ++s.ExcludedCount, s.ExcludedBytes += r.Size;
  }
  return s;
}

Result<model::ObjectStats> FakeTaskRepository::ObjectStats(const std::string& run_id) {
  std::lock_guard<std::mutex> l(mu_);
  return StatsLocked(run_id, std::nullopt);
}

Result<model::ObjectStats> FakeTaskRepository::ObjectStatsByJob(const std::string& run_id,
                                                                int64_t job) {
  std::lock_guard<std::mutex> l(mu_);
  return StatsLocked(run_id, job);
}

// Scans every row of the run with no job filter, counting glacier and unsupported-key statuses.
Result<model::SkippedStats> FakeTaskRepository::ObjectStatsSkipped(const std::string& run_id) {
  std::lock_guard<std::mutex> l(mu_);
  model::SkippedStats s;
  for (const Row& r : SelectLocked(run_id, [](const Row&) { return true; })) {
    if (r.Status == model::kStatusGlacier) ++s.GlacierSkipped;
    if (r.Status == model::kStatusUnsupportedKey) ++s.UnsupportedKeySkipped;
  }
  return s;
}

// Uses the same per-key tally as HistoryLocked without a job, but returns the keys classed as
// partial history.
Result<std::vector<std::string>> FakeTaskRepository::PartialHistoryKeys(const std::string& run_id) {
  std::lock_guard<std::mutex> l(mu_);
  std::map<std::string, std::pair<int, int>> per_key;
  for (const Row& r :
       SelectLocked(run_id, [](const Row& r) { return r.Status != model::kStatusExcluded; })) {
    auto& [copied, glacier] = per_key[r.Key];
    if (model::IsBaselineDone(r.Status)) ++copied;
    if (r.Status == model::kStatusGlacier) ++glacier;
  }
  std::vector<std::string> out;
  for (const auto& [k, c] : per_key) {
    if (c.first > 0 && c.second > 0) out.push_back(k);
  }
  return out;
}

// Returns one entry per pending or running row, so a key with several versions can appear more
// than once.
Result<std::vector<std::string>> FakeTaskRepository::Pending(const std::string& run_id) {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<std::string> out;
  for (const Row& r : SelectLocked(run_id, [](const Row& r) {
         return r.Status == model::kStatusPending || r.Status == model::kStatusRunning;
       })) {
    out.push_back(r.Key);
  }
  return out;
}

// Counts resumable rows, that is versions, not distinct keys; ResumeTaskKeys gives the distinct
// keys.
Result<int64_t> FakeTaskRepository::ResumeTaskCount(const std::string& run_id) {
  std::lock_guard<std::mutex> l(mu_);
  return static_cast<int64_t>(
      SelectLocked(run_id, [](const Row& r) { return model::IsResumable(r.Status); }).size());
}

// Collects distinct keys into a std::set, so the callback sees each key once in ascending order,
// after the lock is released.
Error FakeTaskRepository::ResumeTaskKeys(const std::string& run_id, const repositories::KeyFn& fn) {
  std::set<std::string> keys;
  {
    std::lock_guard<std::mutex> l(mu_);
    for (const Row& r :
         SelectLocked(run_id, [](const Row& r) { return model::IsResumable(r.Status); })) {
      keys.insert(r.Key);
    }
  }
  for (const std::string& k : keys) {
    if (Error err = fn(k)) return err;
  }
  return Error();
}

// Orders by key, then ModTime, then version id. Unlike VersionOrder, this compares ModTime
// directly instead of forcing zero times first. stable_sort keeps the selection order for full
// ties.
Error FakeTaskRepository::ResumeTasks(const std::string& run_id,
                                      const repositories::ResumeTaskFn& fn) {
  std::vector<Row> rows;
  {
    std::lock_guard<std::mutex> l(mu_);
    rows = SelectLocked(run_id, [](const Row& r) { return model::IsResumable(r.Status); });
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.Key != b.Key) return a.Key < b.Key;
    if (a.ModTime != b.ModTime) return a.ModTime < b.ModTime;
    return a.VersionID < b.VersionID;
  });
  return IterateUnlocked(rows, fn);
}

// Groups the run's rows by storage class, with an empty class as its own group, and sorts by
// count, largest first. stable_sort keeps equal counts in the ascending class-name order of the
// std::map.
Result<std::vector<repositories::StorageClassCount>> FakeTaskRepository::StorageClassCounts(
    const std::string& run_id) {
  std::lock_guard<std::mutex> l(mu_);
  std::map<std::string, repositories::StorageClassCount> by_class;
  for (const Row& r : SelectLocked(run_id, [](const Row&) { return true; })) {
    auto& c = by_class[r.StorageClass];
    c.StorageClass = r.StorageClass;
    ++c.Count;
    c.TotalSize += r.Size;
  }
  std::vector<repositories::StorageClassCount> out;
  for (auto& [k, c] : by_class) out.push_back(c);
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.Count > b.Count; });
  return out;
}

Error FakeTaskRepository::UnverifiedCompletedTasks(const std::string& run_id,
                                                   const repositories::ResumeTaskFn& fn) {
  return IterateCompleted(run_id, std::nullopt, true, fn);
}

Error FakeTaskRepository::UnverifiedCompletedTasksByJob(const std::string& run_id, int64_t job,
                                                        const repositories::ResumeTaskFn& fn) {
  return IterateCompleted(run_id, job, true, fn);
}

// The caller holds mu_. Only completed rows with a non-empty verdict count, compared
// case-insensitively; "MISMATCHED:md5" counts as mismatched. Bytes adds every such row, even when
// its verdict matches none of the three forms.
model::VerifyStats FakeTaskRepository::VerifyLocked(const std::string& run_id,
                                                    std::optional<int64_t> job) const {
  model::VerifyStats s;
  for (const Row& r : SelectLocked(run_id, [&](const Row& r) {
         return r.Status == model::kStatusCompleted && (!job || r.JobNumber == *job);
       })) {
    if (!r.Verified || r.Verified->empty()) continue;
    const std::string v = Lower(*r.Verified);
    if (v == "matched") ++s.Matched;
    if (v.rfind("mismatched:", 0) == 0) ++s.Mismatched;
    if (v.rfind("error:", 0) == 0) ++s.Errors;
    s.Bytes += r.Size;
  }
  return s;
}

Result<model::VerifyStats> FakeTaskRepository::VerifyStats(const std::string& run_id) {
  std::lock_guard<std::mutex> l(mu_);
  return VerifyLocked(run_id, std::nullopt);
}

Result<model::VerifyStats> FakeTaskRepository::VerifyStatsByJob(const std::string& run_id,
                                                                int64_t job) {
  std::lock_guard<std::mutex> l(mu_);
  return VerifyLocked(run_id, job);
}

// Increments the run's LastJobNumber and returns the new value, so each call is one higher than
// the last. An unknown run fails with the SQL no-rows text.
Result<int64_t> FakeTaskRepository::AllocateJobNumber(const std::string& run_id) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = runs_.find(run_id);
  if (it == runs_.end()) return Fail(Error::New("sql: no rows in result set"));
  return ++it->second.LastJobNumber;
}

// An unknown run is silently accepted. FinishedAt comes from the injected clock_.
Error FakeTaskRepository::Finish(const std::string& run_id, const model::RunStatus& status) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = runs_.find(run_id);
  if (it == runs_.end()) return Error();
  it->second.Status = status;
  it->second.FinishedAt = clock_();
  return Error();
}

// Picks the completed run for src and dst with the latest StartedAt. Because the comparison is
// strict, ties keep the first one met in runs_ order.
Result<std::optional<std::string>> FakeTaskRepository::LatestCompletedRun(const std::string& src,
                                                                          const std::string& dst) {
  std::lock_guard<std::mutex> l(mu_);
  std::optional<std::string> best;
  Instant best_at;
  for (const auto& [id, r] : runs_) {
    if (r.Src == src && r.Dst == dst && r.Status == model::kRunCompleted &&
        (!best || r.StartedAt > best_at)) {
      best = id;
      best_at = r.StartedAt;
    }
  }
  return best;
}

// Reports 0 for an unknown run instead of failing, unlike AllocateJobNumber.
Result<int64_t> FakeTaskRepository::LatestJobNumber(const std::string& run_id) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = runs_.find(run_id);
  return it == runs_.end() ? 0 : it->second.LastJobNumber;
}

// Same search as LatestCompletedRun, but accepts runs of any status.
Result<std::optional<repositories::LatestRunResult>> FakeTaskRepository::LatestRun(
    const std::string& src, const std::string& dst) {
  std::lock_guard<std::mutex> l(mu_);
  std::optional<repositories::LatestRunResult> best;
  Instant best_at;
  for (const auto& [id, r] : runs_) {
    if (r.Src == src && r.Dst == dst && (!best || r.StartedAt > best_at)) {
      best = repositories::LatestRunResult{id, r.Status};
      best_at = r.StartedAt;
    }
  }
  return best;
}

Result<std::optional<repositories::RunInfoResult>> FakeTaskRepository::RunInfo(
    const std::string& run_id) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = runs_.find(run_id);
  if (it == runs_.end()) return std::optional<repositories::RunInfoResult>();
  return std::optional<repositories::RunInfoResult>(
      repositories::RunInfoResult{it->second.Src, it->second.Dst, it->second.Status});
}

// Starting an existing run again keeps its original Src and Dst, LastJobNumber and FinishedAt, but
// resets StartedAt and sets the status to running.
Error FakeTaskRepository::Start(const std::string& run_id, const std::string& src,
                                const std::string& dst) {
  std::lock_guard<std::mutex> l(mu_);
  auto [it, inserted] = runs_.try_emplace(run_id);
  if (inserted) {
    it->second.Src = src;
    it->second.Dst = dst;
  }
  it->second.StartedAt = clock_();
  it->second.Status = model::kRunRunning;
  return Error();
}

// An unknown run fails with the SQL no-rows text.
Result<repositories::RunStatusResult> FakeTaskRepository::Status(const std::string& run_id) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = runs_.find(run_id);
  if (it == runs_.end()) return Fail(Error::New("sql: no rows in result set"));
  return repositories::RunStatusResult{it->second.Status, it->second.StartedAt,
                                       it->second.FinishedAt};
}

// Looks up the version id exactly as given; UpdateObject stores normalized ids.
std::optional<FakeTaskRepository::Row> FakeTaskRepository::GetRow(
    const std::string& run_id, const std::string& key, const std::string& version_id) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = rows_.find({run_id, key, version_id});
  if (it == rows_.end()) return std::nullopt;
  return it->second;
}

// Returns copies of every row in the run, so tests can inspect them without holding the lock.
std::vector<FakeTaskRepository::Row> FakeTaskRepository::Rows(const std::string& run_id) const {
  std::lock_guard<std::mutex> l(mu_);
  return SelectLocked(run_id, [](const Row&) { return true; });
}

std::vector<FakeTaskRepository::Update> FakeTaskRepository::Updates() const {
  std::lock_guard<std::mutex> l(mu_);
  return updates_;
}

std::optional<FakeTaskRepository::Run> FakeTaskRepository::GetRun(const std::string& run_id) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = runs_.find(run_id);
  if (it == runs_.end()) return std::nullopt;
  return it->second;
}

}  // namespace velkor::testing
