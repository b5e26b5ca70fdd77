/*
 * Copies one object as a multipart upload that can resume across attempts. Process reads the
 * source header for metadata and tags. Upload then runs three steps in order on one Session.
 * EnsureUploadSession resumes the upload stored on the task's row, or creates one, and lists the
 * parts already at the destination. UploadMissingParts streams the whole source through an MD5
 * digest, sends only absent or changed parts and writes their ETags back into the session.
 * FinalizeUpload completes from those ETags, clears the stored session and runs the tag, sidecar
 * and object-lock follow-ups.
 */
#include "transfer/processor/multipart_processor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "platform/md5.hpp"
#include "transfer/domain/model/errors.hpp"
#include "transfer/processor/common.hpp"

namespace velkor::processor {

// The object is spread over at most kMaxParts parts, then clamped. For example, 100 GiB
// (107,374,182,400 bytes) gives ceil(10,737,418.24) = 10,737,419 bytes, while a 1 MiB object gives
// 105, which is raised to 5 MiB.
int64_t CalculatePartSize(int64_t size) {
  auto part = static_cast<int64_t>(std::ceil(static_cast<double>(size) / kMaxParts));
  return std::clamp(part, kMinPartSize, kMaxPartSize);
}

// Ceiling division: 12 MiB in 5 MiB parts is 2 whole parts plus 1 for the 2 MiB remainder, 3 in
// all. A non-positive size or part size gives 0, so the part loops do not run.
int32_t TotalParts(int64_t size, int64_t part_size) {
  if (size <= 0 || part_size <= 0) return 0;
  return static_cast<int32_t>(size / part_size + (size % part_size != 0 ? 1 : 0));
}

bool IsNoSuchUpload(const Error& err) {
  // S3 reports the condition by its error code; destinations that know it
  // wrap the sentinel.
  return Is(err, ports::ErrNoSuchUpload()) || err.Text().find("NoSuchUpload") != std::string::npos;
}

namespace {

using Parts = std::map<int32_t, std::string>;

// The upload in progress holds its destination upload id and the part size that fixes every part's
// offset. It also holds the part number → ETag map, first as listed by the destination, then
// completed by UploadMissingParts.
struct Session {
  std::string UploadID;
  int64_t PartSize = 0;
  Parts Listed;
};

// Reads a borrowed buffer.
class SpanReader : public Reader {
 public:
  // Borrows the bytes, which must outlive the reader; each read copies what fits and advances, and
  // an exhausted span reads as EOF.
  explicit SpanReader(std::span<const char> data) : data_(data) {}
  IoResult Read(std::span<char> buf) override {
    if (data_.empty()) return {0, ErrEOF()};
    size_t n = std::min(buf.size(), data_.size());
    std::copy_n(data_.data(), n, buf.data());
    data_ = data_.subspan(n);
    return {n, Error()};
  }

 private:
  std::span<const char> data_;
};

// Whether a listed part ETag is a plain MD5 that can be compared with the
// bytes read from the source.
bool IsPlainMd5(const std::string& etag) {
  return etag.size() == 32 && std::all_of(etag.begin(), etag.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

// A listed ETag that is not a bare 32-hex-digit MD5 after trimming quotes counts as matching, so
// the part is kept. Otherwise it is lower-cased for the exact comparison with the digest of the
// part's bytes.
bool SameMd5(const std::string& listed_etag, std::span<const char> bytes) {
  std::string etag = TrimETag(listed_etag);
  if (!IsPlainMd5(etag)) return true;  // nothing to compare against
  std::transform(etag.begin(), etag.end(), etag.begin(),
                 [](char c) { return static_cast<char>(std::tolower(c)); });
  return Md5Hex(std::string_view(bytes.data(), bytes.size())) == etag;
}

// Context, dependencies, task, limiters and thread name are held by reference and must outlive the
// Upload, which Process keeps on its stack. Metadata and tags are owned copies, already merged.
class Upload {
 public:
  Upload(const Context& ctx, const model::WorkerDeps& deps, const model::Task& task,
         const model::RateLimiters& limiters, const std::string& thread, model::StringMap metadata,
         model::StringMap tags)
      : ctx_(ctx),
        deps_(deps),
        task_(task),
        limiters_(limiters),
        thread_(thread),
        metadata_(std::move(metadata)),
        tags_(std::move(tags)) {}

  Result<Session> EnsureUploadSession(int64_t computed_part_size);
  Result<std::string> UploadMissingParts(Session& session);
  Result<model::ProcessResult> FinalizeUpload(const Session& session, const std::string& md5);

 private:
  Result<std::string> Create(int64_t part_size);
  Error SendPart(const Session& session, int32_t n, int32_t total, std::span<const char> bytes,
                 Parts& parts);
  ports::Payload PartEvent(const char* type, const Session& session, int32_t n, int64_t size,
                           int32_t total) const;

  const Context& ctx_;
  const model::WorkerDeps& deps_;
  const model::Task& task_;
  const model::RateLimiters& limiters_;
  const std::string& thread_;
  const model::StringMap metadata_;
  const model::StringMap tags_;
};

// Stores the new upload id and part size on the row for this run, key and version so a later
// attempt resumes it; a failed store fails the step.
Result<std::string> Upload::Create(int64_t part_size) {
  auto created =
      deps_.Sink->CreateMultipart(ctx_, task_.Key, task_.Size, metadata_, tags_, task_.Overwrite);
  if (!created) return Fail(created.error());
  deps_.Observ->IncCounter("multipart_session_created", {});
  if (Error err = deps_.Tasks->SaveUploadState(deps_.RunID, task_.Key, task_.VersionID,
                                               created->UploadID, part_size)) {
    return Fail(err);
  }
  return created->UploadID;
}

// A stored part size wins over the computed one so resumed parts keep their boundaries. For
// example, with 8 MiB stored, part 3 still starts at 16 MiB. A stored size of 0 or less falls back
// to the computed size.
Result<Session> Upload::EnsureUploadSession(int64_t computed_part_size) {
  auto stored = deps_.Tasks->LoadUploadState(deps_.RunID, task_.Key, task_.VersionID);
  if (!stored) return Fail(stored.error());
  // An empty upload id is a session cleared after its upload completed.
  const bool found = stored->has_value() && !(*stored)->UploadID.empty();
  Session s;
  s.PartSize = found && (*stored)->PartSize > 0 ? (*stored)->PartSize : computed_part_size;
  if (found) {
    deps_.Observ->IncCounter("multipart_session_resumed", {});
    s.UploadID = (*stored)->UploadID;
  } else {
    auto id = Create(s.PartSize);
    if (!id) return Fail(id.error());
    s.UploadID = *id;
  }
  auto listed = deps_.Sink->ListParts(ctx_, task_.Key, s.UploadID, 1000);
  if (listed) {
    s.Listed = std::move(*listed);
    return s;
  }
  // An upload the destination no longer knows needs no abort; any other
  // listing failure discards the session before starting over.
  if (!IsNoSuchUpload(listed.error())) {
    if (Error err = deps_.Sink->AbortMultipart(ctx_, task_.Key, s.UploadID)) {
      // An abort refused because the upload is already unknown counts as done; any other abort
      // failure stops here without creating a new upload.
      if (!IsNoSuchUpload(err)) return Fail(err);
    } else {
      deps_.Observ->IncCounter("multipart_abort", {});
    }
  }
  // The replacement keeps the chosen part size, and Create overwrites the stored id; no parts
  // count as present.
  auto id = Create(s.PartSize);
  if (!id) return Fail(id.error());
  s.UploadID = *id;
  s.Listed.clear();
  return s;
}

ports::Payload Upload::PartEvent(const char* type, const Session& session, int32_t n, int64_t size,
                                 int32_t total) const {
  return {{"type", type},        {"key", task_.Key}, {"part", n},
          {"size", size},        {"total", total},   {"uploadId", session.UploadID},
          {"thread_id", thread_}};
}

// The in-flight slot is taken before the RPS wait, so waiting for a request token already holds a
// slot. The guard's scope ends right after the request, freeing the slot before metrics are
// recorded. Only the upload failure is wrapped as a sink error.
Error Upload::SendPart(const Session& session, int32_t n, int32_t total,
                       std::span<const char> bytes, Parts& parts) {
  const auto len = static_cast<int64_t>(bytes.size());
  const std::string len_text = std::to_string(len);
  deps_.Observ->IncCounter("bytes", {{"dir", "read"}, {"value", len_text}});
  if (limiters_.Inflight) {
    if (Error err = limiters_.Inflight->Acquire()) return err;
  }
  Result<std::string> etag;
  double seconds = 0;
  {
    SlotGuard slot(limiters_.Inflight.get());
    if (limiters_.RPS) {
      if (Error err = limiters_.RPS->Wait()) return err;
    }
    const auto start = std::chrono::steady_clock::now();
    (void)deps_.Observ->LogEvent(deps_.RunID,
                                 PartEvent("multipart_part_upload_start", session, n, len, total));
    SpanReader content(bytes);
    etag = deps_.Sink->UploadPart(ctx_, task_.Key, session.UploadID, n, content, len);
    seconds = SecondsSince(start);
  }
  if (!etag) return model::NewSinkError(etag.error());
  deps_.Observ->IncCounter("requests", {{"op", "upload_part"}, {"code", "200"}});
  deps_.Observ->IncCounter("bytes", {{"dir", "write"}, {"value", len_text}});
  deps_.Observ->IncCounter("multipart_part_uploaded", {});
  deps_.Observ->ObserveHistogram("part_latency", seconds, {{"op", "upload"}});
  deps_.Observ->ObserveHistogram("s3_request_duration", seconds, {{"run_id", deps_.RunID}});
  ports::Payload done = PartEvent("multipart_part_upload_complete", session, n, len, total);
  done["latencyMs"] = static_cast<int64_t>(seconds * 1000);
  (void)deps_.Observ->LogEvent(deps_.RunID, done);
  // Replaces any listed ETag for this part so completion uses the one for the bytes just sent.
  parts[n] = *etag;
  return Error();
}

// The source is read from first byte to last even when parts are skipped, because the stream is
// sequential and the digest must cover the whole object.
Result<std::string> Upload::UploadMissingParts(Session& session) {
  const int32_t total = TotalParts(task_.Size, session.PartSize);
  deps_.Observ->ObserveHistogram("multipart_parts", total, {});
  auto opened = OpenSource(ctx_, deps_, task_);
  if (!opened) return Fail(model::NewSourceError(opened.error()));
  std::unique_ptr<ReadCloser> stream = std::move(opened->Body);
  // Closes the source on every return; declared after `stream`, it is destroyed while the stream
  // still exists.
  struct Closing {
    ReadCloser& r;
    ~Closing() { (void)r.Close(); }
  } closing{*stream};

  Reader* src = stream.get();
  std::unique_ptr<Reader> limited;
  if (limiters_.ReadBPS) {
    limited = ratelimit::NewReaderWithLimiter(ctx_, *stream, limiters_.ReadBPS);
    src = limited.get();
  }
  Md5 digest;
  TeeReader chain(*src, digest);

  // One buffer serves every part: a 3 MiB object with 5 MiB parts needs only 3 MiB, and an empty
  // object gets an empty buffer and no parts.
  std::vector<char> buf(static_cast<size_t>(std::min(session.PartSize, task_.Size)));
  Parts parts = session.Listed;
  for (int32_t n = 1; n <= total; ++n) {
    const int64_t offset = static_cast<int64_t>(n - 1) * session.PartSize;
    // Only the last part is shorter: 12 MiB in 5 MiB parts gives part 3 an offset of 10 MiB and a
    // length of 2 MiB.
    const int64_t len = std::min(session.PartSize, task_.Size - offset);
    std::span<char> bytes(buf.data(), static_cast<size_t>(len));
    IoResult r = ReadFull(chain, bytes);
    if (r.err) {
      // A source that ends early is short of its planned size.
      return Fail(Is(r.err, ErrEOF()) ? ErrUnexpectedEOF() : r.err);
    }
    auto listed = parts.find(n);
    // A listed part is kept only while it still holds these bytes, so a
    // source that changed between passes is never completed as a mix.
    if (listed != parts.end() && SameMd5(listed->second, bytes)) {
      deps_.Observ->IncCounter("multipart_part_skipped", {});
      (void)deps_.Observ->LogEvent(deps_.RunID,
                                   PartEvent("multipart_part_skipped", session, n, len, total));
      continue;
    }
    if (Error err = SendPart(session, n, total, bytes, parts)) return Fail(err);
  }
  // Reading exactly the planned size would silently cut a grown source.
  char extra = 0;
  // One byte is probed past the planned size. EOF is the expected outcome; a byte means the source
  // grew, and any other error is a source failure.
  IoResult more = chain.Read(std::span<char>(&extra, 1));
  if (more.n > 0) {
    return Fail(model::NewSourceError(Error::New(fmt::format(
        "source object {} is larger than its planned size of {} bytes", task_.Key, task_.Size))));
  }
  if (more.err && !Is(more.err, ErrEOF())) return Fail(model::NewSourceError(more.err));
  session.Listed = std::move(parts);
  return digest.HexDigest();
}

// Here the RPS wait comes before the in-flight acquire. The slot stays held until return, across
// completion, tag confirmation, sidecar write and object lock.
Result<model::ProcessResult> Upload::FinalizeUpload(const Session& session,
                                                    const std::string& md5) {
  const int32_t total = TotalParts(task_.Size, session.PartSize);
  std::vector<ports::PartETag> list;
  list.reserve(static_cast<size_t>(total));
  for (int32_t n = 1; n <= total; ++n) {
    auto it = session.Listed.find(n);
    // A gap fails before any request, so completion is never attempted with a partial list.
    if (it == session.Listed.end()) {
      return Fail(Error::New(fmt::format("missing part {} for {}", n, task_.Key)));
    }
    list.push_back({n, it->second});
  }
  if (limiters_.RPS) {
    if (Error err = limiters_.RPS->Wait()) return Fail(err);
  }
  if (limiters_.Inflight) {
    if (Error err = limiters_.Inflight->Acquire()) return Fail(err);
  }
  SlotGuard slot(limiters_.Inflight.get());
  const auto start = std::chrono::steady_clock::now();
  auto done = deps_.Sink->CompleteMultipart(ctx_, task_.Key, session.UploadID, list);
  if (!done) return Fail(model::NewSinkError(done.error()));
  deps_.Observ->ObserveHistogram("s3_request_duration", SecondsSince(start),
                                 {{"run_id", deps_.RunID}});
  // The finished upload can be neither listed nor aborted again: a retry of
  // a failed follow-up step, or a later re-copy, starts a new one.
  (void)deps_.Tasks->SaveUploadState(deps_.RunID, task_.Key, task_.VersionID, "", 0);

  const std::string dst_version = done->VersionID;
  ConfirmTags(ctx_, deps_, task_, tags_, dst_version);
  // The sidecar gets the digest of the whole source stream. Its error is wrapped here, while
  // ApplyObjectLock's error already is a sink error.
  if (Error err = WriteSidecar(ctx_, deps_, task_, md5)) return Fail(model::NewSinkError(err));
  if (Error err = ApplyObjectLock(ctx_, deps_, task_, dst_version)) return Fail(err);
  deps_.Observ->IncCounter("requests", {{"op", "complete_multipart"}, {"code", "200"}});
  return model::ProcessResult{dst_version};
}

}  // namespace

// The body is closed unread because only the header is needed here; UploadMissingParts opens the
// source again by the same version rule. On shared keys, the header's metadata and tags win over
// the task's.
Result<model::ProcessResult> MultipartProcessor::Process(const Context& ctx,
                                                         const model::WorkerDeps& deps,
                                                         const model::Task& task,
                                                         const model::RateLimiters& limiters,
                                                         const std::string& thread) {
  auto opened = OpenSource(ctx, deps, task);
  if (!opened) return Fail(model::NewSourceError(opened.error()));
  (void)opened->Body->Close();
  Upload upload(ctx, deps, task, limiters, thread,
                MergeMetadata(task.Metadata, opened->Header.Metadata),
                MergeTags(task.Tags, opened->Header.Tags));

  auto session = upload.EnsureUploadSession(CalculatePartSize(task.Size));
  if (!session) {
    // Only a create refused because the object exists goes to reconciliation; when reconciliation
    // does not handle it, the original error is returned as a sink error.
    if (Is(session.error(), ports::ErrDestinationExists())) {
      Reconciliation rec = ReconcileExistingObject(ctx, deps, task);
      if (rec.Handled) {
        if (rec.Err) return Fail(model::NewSinkError(rec.Err));
        return rec.Result;
      }
    }
    return Fail(model::NewSinkError(session.error()));
  }
  auto md5 = upload.UploadMissingParts(*session);
  if (!md5) return Fail(md5.error());
  return upload.FinalizeUpload(*session, *md5);
}

}  // namespace velkor::processor
