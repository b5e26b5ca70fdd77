/*
 * Implements in-memory S3 fakes for tests. FakeS3Client keeps objects in a map keyed by object key
 * and answers reads, listings and writes from it. It appends one text line per operation to a call
 * log and returns configured values or errors. FakeS3Core keeps each multipart upload as a
 * part-number-to-bytes map; on completion it stores the joined body through the client it shares.
 * Each fake guards its state with its own mutex, and request bodies are read before locking.
 */
#include "support/s3_fakes.hpp"

#include "platform/md5.hpp"

namespace velkor::testing {

namespace ps3 = platform::s3;

namespace {

// Serves a copied body with fixed metadata; Close never fails.
class FakeObject : public ps3::S3ObjectAdapter {
 public:
  FakeObject(std::string body, ps3::ObjectInfo info)
      : reader_(std::move(body)), info_(std::move(info)) {}
  IoResult Read(std::span<char> buf) override { return reader_.Read(buf); }
  Error Close() override { return Error(); }
  Result<ps3::ObjectInfo> Stat() override { return info_; }

 private:
  StringReader reader_;
  ps3::ObjectInfo info_;
};

// Yields items in order. When pos_ reaches fail_after it yields one entry carrying only err, then
// stops. With 3 items and fail_after 1 it gives item 0, then the error entry. With fail_after 5 it
// simply ends after item 2, since pos_ never gets that far.
class FailingStream : public ps3::ObjectStream {
 public:
  FailingStream(std::vector<ps3::ObjectInfo> items, int fail_after, Error err)
      : items_(std::move(items)), fail_after_(fail_after), err_(std::move(err)) {}
  bool Next(ps3::ObjectInfo& out) override {
    if (done_) return false;
    if (fail_after_ >= 0 && pos_ == static_cast<size_t>(fail_after_)) {
      out = ps3::ObjectInfo{};
      out.err = err_;
      done_ = true;
      return true;
    }
    if (pos_ >= items_.size()) return false;
    out = items_[pos_++];
    return true;
  }

 private:
  std::vector<ps3::ObjectInfo> items_;
  int fail_after_;
  Error err_;
  size_t pos_ = 0;
  bool done_ = false;
};

// Reads at most size bytes, so a longer reader is not consumed past the declared length.
Result<std::string> ReadBody(Reader& body, int64_t size) {
  LimitReader limited(body, size);
  return ReadAll(limited);
}

}  // namespace

// Builds the error through the S3 error-response path, using the code as the message too.
Error S3Error(int status, const std::string& code) {
  ps3::ErrorResponse r;
  r.status_code = status;
  r.code = code;
  r.message = code;
  return ps3::MakeError(r);
}

// Key and size always come from the arguments and override info, and any tags the key had are
// dropped. An empty etag means the quoted MD5 of the body.
void FakeS3Client::AddObject(const std::string& key, const std::string& body, ps3::ObjectInfo info,
                             const std::string& etag) {
  std::lock_guard<std::mutex> l(mu_);
  info.key = key;
  info.size = static_cast<int64_t>(body.size());
  info.etag = etag.empty() ? "\"" + Md5Hex(body) + "\"" : etag;
  objects_[key] = Stored{std::move(info), body, {}};
}

// Returns a copy, a snapshot that later writes do not change.
std::optional<FakeS3Client::Stored> FakeS3Client::Get(const std::string& key) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = objects_.find(key);
  if (it == objects_.end()) return std::nullopt;
  return it->second;
}

// Every caller holds mu_ when this runs.
void FakeS3Client::Record(const std::string& op) const { calls_.push_back(op); }

std::vector<ps3::ListObjectsOptions> FakeS3Client::ListCalls() const {
  std::lock_guard<std::mutex> l(mu_);
  return list_calls_;
}

std::vector<std::pair<std::string, ps3::PutObjectOptions>> FakeS3Client::Puts() const {
  std::lock_guard<std::mutex> l(mu_);
  return puts_;
}

std::vector<std::string> FakeS3Client::Calls() const {
  std::lock_guard<std::mutex> l(mu_);
  return calls_;
}

// Counts exact matches of whole log lines. Most lines include a key, so "PutObject" alone matches
// no put.
int FakeS3Client::CountCalls(const std::string& op) const {
  std::lock_guard<std::mutex> l(mu_);
  int n = 0;
  for (const auto& c : calls_) n += c == op ? 1 : 0;
  return n;
}

Result<bool> FakeS3Client::BucketExists(const Context&, const std::string&) {
  std::lock_guard<std::mutex> l(mu_);
  Record("BucketExists");
  return bucket_exists;
}

Result<bool> FakeS3Client::BucketVersioningEnabled(const Context&, const std::string&) {
  std::lock_guard<std::mutex> l(mu_);
  Record("BucketVersioningEnabled");
  return versioning_enabled;
}

Result<std::unique_ptr<ps3::S3ObjectAdapter>> FakeS3Client::GetObject(
    const Context&, const std::string&, const std::string& key, const ps3::GetObjectOptions& opts) {
  std::lock_guard<std::mutex> l(mu_);
  // A version id is logged as key@version, e.g. "GetObject a@v2"; without one, only the key is
  // logged.
  Record("GetObject " + key + (opts.version_id.empty() ? "" : "@" + opts.version_id));
  // A configured get_error is returned before the key is even looked up.
  if (get_error) return Fail(get_error);
  auto it = objects_.find(key);
  if (it == objects_.end()) return Fail(S3Error(404, "NoSuchKey"));
  std::string body = it->second.Body;
  // The range end is inclusive: {2, 5} on "abcdefgh" takes 5 - 2 + 1 = 4 bytes, giving "cdef".
  if (opts.range) {
    auto [s, e] = *opts.range;
    body = body.substr(static_cast<size_t>(s), static_cast<size_t>(e - s + 1));
  }
  ps3::ObjectInfo info = it->second.Info;
  // Each key stores a single version, so the requested id is echoed back rather than looked up.
  if (!opts.version_id.empty()) info.version_id = opts.version_id;
  return std::unique_ptr<ps3::S3ObjectAdapter>(new FakeObject(std::move(body), std::move(info)));
}

Result<ps3::StringMap> FakeS3Client::GetObjectTags(const Context&, const std::string&,
                                                   const std::string& key,
                                                   const std::string& version_id) {
  std::lock_guard<std::mutex> l(mu_);
  Record("GetObjectTags " + key + (version_id.empty() ? "" : "@" + version_id));
  if (tags_error) return Fail(tags_error);
  auto it = objects_.find(key);
  if (it == objects_.end()) return Fail(S3Error(404, "NoSuchKey"));
  return it->second.Tags;
}

std::unique_ptr<ps3::ObjectStream> FakeS3Client::ListObjects(const Context&, const std::string&,
                                                             const ps3::ListObjectsOptions& opts) {
  std::lock_guard<std::mutex> l(mu_);
  // The number of earlier calls is this call's index into list_fail_after.
  size_t call = list_calls_.size();
  list_calls_.push_back(opts);
  std::vector<ps3::ObjectInfo> items;
  for (ps3::ObjectInfo e : listing) {
    if (!e.key.starts_with(opts.prefix)) continue;
    // Plain listings drop delete markers and non-latest entries, keep only keys after start_after,
    // and clear version ids and is_latest. Versioned listings pass every entry that matches the
    // prefix and ignore start_after.
    if (!opts.with_versions) {
      if (e.is_delete_marker || !e.is_latest) continue;
      if (!opts.start_after.empty() && e.key <= opts.start_after) continue;
      e.version_id.clear();
      e.is_latest = false;
    }
    items.push_back(std::move(e));
  }
  int fail_after = call < list_fail_after.size() ? list_fail_after[call] : -1;
  return std::make_unique<FailingStream>(std::move(items), fail_after, list_error);
}

Result<ps3::UploadInfo> FakeS3Client::PutObject(const Context&, const std::string&,
                                                const std::string& key, Reader& body, int64_t size,
                                                const ps3::PutObjectOptions& opts) {
  // The body is read before locking, so a slow reader does not hold mu_.
  auto data = ReadBody(body, size);
  std::lock_guard<std::mutex> l(mu_);
  Record("PutObject " + key);
  // The put is logged before any error returns, so Puts also lists failed attempts.
  puts_.push_back({key, opts});
  if (!data) return Fail(data.error());
  if (auto it = put_errors.find(key); it != put_errors.end()) return Fail(it->second);
  // If-None-Match "*" refuses with 412 when the key already exists.
  if (opts.if_none_match == "*" && objects_.contains(key)) {
    return Fail(S3Error(412, "PreconditionFailed"));
  }
  ps3::ObjectInfo info;
  info.key = key;
  info.size = static_cast<int64_t>(data->size());
  info.etag = "\"" + Md5Hex(*data) + "\"";
  info.content_type = opts.content_type;
  info.user_metadata = opts.user_metadata;
  // Version ids count every logged put across all keys, failed ones included. After a failed put
  // of a, a put of b gets "v2".
  info.version_id = "v" + std::to_string(puts_.size());
  objects_[key] = Stored{info, *data, opts.user_tags};
  // The upload time is a fixed instant.
  return ps3::UploadInfo{
      "", key, info.etag, info.size, Instant::FromUnix(1'700'000'000), info.version_id};
}

Error FakeS3Client::PutObjectTags(const Context&, const std::string&, const std::string& key,
                                  const std::string& version_id, const ps3::StringMap& tags) {
  std::lock_guard<std::mutex> l(mu_);
  // Tags go on the key's single stored object; version_id is only logged.
  Record("PutObjectTags " + key + "@" + version_id);
  auto it = objects_.find(key);
  if (it == objects_.end()) return S3Error(404, "NoSuchKey");
  it->second.Tags = tags;
  return Error();
}

Result<ps3::ObjectInfo> FakeS3Client::StatObject(const Context&, const std::string&,
                                                 const std::string& key,
                                                 const ps3::GetObjectOptions& opts) {
  std::lock_guard<std::mutex> l(mu_);
  Record("StatObject " + key + (opts.version_id.empty() ? "" : "@" + opts.version_id));
  if (get_error) return Fail(get_error);
  auto it = objects_.find(key);
  // A missing key reports code NotFound here, unlike GetObject's NoSuchKey.
  if (it == objects_.end()) return Fail(S3Error(404, "NotFound"));
  ps3::ObjectInfo info = it->second.Info;
  if (!opts.version_id.empty()) info.version_id = opts.version_id;
  return info;
}

Error FakeS3Client::RemoveObject(const Context&, const std::string&, const std::string& key,
                                 const std::string& version_id) {
  std::lock_guard<std::mutex> l(mu_);
  Record("RemoveObject " + key + "@" + version_id);
  // Deletes the key whatever version is named; a missing key is not an error.
  objects_.erase(key);
  return Error();
}

Result<ps3::ObjectLockConfig> FakeS3Client::GetObjectLockConfig(const Context&,
                                                                const std::string&) {
  std::lock_guard<std::mutex> l(mu_);
  Record("GetObjectLockConfig");
  // Returns lock_config as set, which may itself be an error.
  return lock_config;
}

Result<ps3::Retention> FakeS3Client::GetObjectRetention(const Context&, const std::string&,
                                                        const std::string& key,
                                                        const std::string& version_id) {
  std::lock_guard<std::mutex> l(mu_);
  Record("GetObjectRetention " + key + "@" + version_id);
  if (retention_error) return Fail(retention_error);
  // The same retention is returned for every key and version.
  return retention;
}

// Only logs the request, with the time in RFC 3339; no state changes.
Error FakeS3Client::PutObjectRetention(const Context&, const std::string&, const std::string& key,
                                       const std::string& version_id, const std::string& mode,
                                       Instant retain_until, bool governance_bypass) {
  std::lock_guard<std::mutex> l(mu_);
  Record("PutObjectRetention " + key + "@" + version_id + " " + mode + " " +
         retain_until.RFC3339() + (governance_bypass ? " bypass" : ""));
  return Error();
}

Result<std::string> FakeS3Client::GetObjectLegalHold(const Context&, const std::string&,
                                                     const std::string& key,
                                                     const std::string& version_id) {
  std::lock_guard<std::mutex> l(mu_);
  Record("GetObjectLegalHold " + key + "@" + version_id);
  if (legal_hold_error) return Fail(legal_hold_error);
  return legal_hold;
}

Error FakeS3Client::PutObjectLegalHold(const Context&, const std::string&, const std::string& key,
                                       const std::string& version_id, const std::string& status) {
  std::lock_guard<std::mutex> l(mu_);
  Record("PutObjectLegalHold " + key + "@" + version_id + " " + status);
  return Error();
}

std::vector<ps3::PutObjectOptions> FakeS3Core::CreateOptions() const {
  std::lock_guard<std::mutex> l(mu_);
  return creates_;
}

std::vector<ps3::PutObjectOptions> FakeS3Core::CompleteOptions() const {
  std::lock_guard<std::mutex> l(mu_);
  return completes_;
}

std::vector<int> FakeS3Core::PartMarkers() const {
  std::lock_guard<std::mutex> l(mu_);
  return markers_;
}

Error FakeS3Core::AbortMultipartUpload(const Context&, const std::string&, const std::string&,
                                       const std::string& upload_id) {
  std::lock_guard<std::mutex> l(mu_);
  // An unknown, already aborted or completed id gives 404 NoSuchUpload.
  if (uploads_.erase(upload_id) == 0) return S3Error(404, "NoSuchUpload");
  return Error();
}

Result<ps3::UploadInfo> FakeS3Core::CompleteMultipartUpload(
    const Context&, const std::string&, const std::string& key, const std::string& upload_id,
    const std::vector<ps3::CompletePart>& parts, const ps3::PutObjectOptions& opts) {
  std::string body;
  {
    std::lock_guard<std::mutex> l(mu_);
    // Options are logged before complete_error is checked, so CompleteOptions includes failed
    // completions.
    completes_.push_back(opts);
    if (complete_error) return Fail(complete_error);
    auto it = uploads_.find(upload_id);
    if (it == uploads_.end()) return Fail(S3Error(404, "NoSuchUpload"));
    // Parts are joined in the order of `parts`, not by part number; a number that was never
    // uploaded adds nothing.
    for (const auto& p : parts) body += it->second[p.part_number];
    // The upload is removed even if the precondition below then fails.
    uploads_.erase(it);
  }
  // The client has its own mutex, and it is called only after mu_ is released.
  if (opts.if_none_match == "*" && client_->Get(key)) {
    return Fail(S3Error(412, "PreconditionFailed"));
  }
  // Multipart ETag: the quoted MD5 of the joined body, a dash and the part count; three parts give
  // "<md5>-3" in quotes.
  client_->AddObject(key, body, {},
                     "\"" + Md5Hex(body) + "-" + std::to_string(parts.size()) + "\"");
  // The ETag is read back from the client; the version id is always "mv1".
  return ps3::UploadInfo{
      "", key, client_->Get(key)->Info.etag, static_cast<int64_t>(body.size()), Instant(), "mv1"};
}

Result<ps3::ListObjectPartsResult> FakeS3Core::ListObjectParts(const Context&, const std::string&,
                                                               const std::string&,
                                                               const std::string&, int marker,
                                                               int) {
  std::lock_guard<std::mutex> l(mu_);
  markers_.push_back(marker);
  // Once part_pages runs out, every call returns a default result; marker and max_parts do not
  // pick the page.
  if (next_page_ >= part_pages.size()) return ps3::ListObjectPartsResult{};
  return part_pages[next_page_++];
}

Result<std::string> FakeS3Core::NewMultipartUpload(const Context&, const std::string&,
                                                   const std::string&,
                                                   const ps3::PutObjectOptions& opts) {
  std::lock_guard<std::mutex> l(mu_);
  creates_.push_back(opts);
  if (create_error) return Fail(create_error);
  // Ids count every create, failed ones included: if the first create fails, the next one succeeds
  // as "upload-2".
  std::string id = "upload-" + std::to_string(creates_.size());
  uploads_[id] = {};
  return id;
}

Result<ps3::ObjectPart> FakeS3Core::PutObjectPart(const Context&, const std::string&,
                                                  const std::string&, const std::string& upload_id,
                                                  int part_number, Reader& body, int64_t size) {
  auto data = ReadBody(body, size);
  // A failed body read is returned before the upload id is checked.
  if (!data) return Fail(data.error());
  std::lock_guard<std::mutex> l(mu_);
  auto it = uploads_.find(upload_id);
  if (it == uploads_.end()) return Fail(S3Error(404, "NoSuchUpload"));
  // Uploading the same part number again replaces its bytes.
  it->second[part_number] = *data;
  return ps3::ObjectPart{part_number, "\"" + Md5Hex(*data) + "\"",
                         static_cast<int64_t>(data->size()), Instant()};
}

}  // namespace velkor::testing
