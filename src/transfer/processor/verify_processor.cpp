/*
 * Checks a copied object against its checksum sidecar. It reads the MD5 text from the sidecar
 * named after the task's source version, then hashes the destination object: the version it was
 * copied to, unless that is the null version. The two strings are compared exactly. Every outcome,
 * errors included, is written to the task's row as completed with a verified value. Rate and
 * in-flight limiters are shared by all calls and rebuilt when the run or its limits change.
 */
#include "transfer/processor/verify_processor.hpp"

#include <fmt/format.h>

#include "platform/md5.hpp"
#include "transfer/processor/common.hpp"

namespace velkor::processor {

namespace {

// Reads a whole stream, through the byte limiter when there is one.
Error ReadThrough(const Context& ctx, Reader& stream,
                  const std::shared_ptr<ratelimit::TokenBucket>& bucket, Writer& out) {
  std::unique_ptr<Reader> limited;
  Reader* src = &stream;
  if (bucket) {
    limited = ratelimit::NewReaderWithLimiter(ctx, stream, bucket);
    src = limited.get();
  }
  auto copied = Copy(out, *src);
  return copied ? Error() : copied.error();
}

// Strips leading and trailing ASCII whitespace: two spaces, then abc, then a newline gives abc,
// and an all-whitespace string gives an empty one.
std::string TrimSpace(const std::string& s) {
  const char* ws = " \t\n\r\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

Result<std::string> ReadSidecarMD5(const Context& ctx, const model::VerifyDeps& deps,
                                   const model::Task& task) {
  auto opened =
      deps.Destination->Open(ctx, ports::VersionedChecksumKey(task.Key, task.VersionID), {});
  if (!opened) return Fail(Wrap(opened.error(), "open .md5 sidecar"));
  StringWriter content;
  Error err = ReadThrough(ctx, *opened->Body, deps.ReadBPS, content);
  (void)opened->Body->Close();
  if (err) return Fail(Wrap(err, "read .md5 sidecar"));
  return TrimSpace(content.str());
}

Result<std::string> ComputeKeyMD5(const Context& ctx, const model::VerifyDeps& deps,
                                  const model::Task& task) {
  auto opened = ports::IsNullVersion(task.DstVersionID)
                    ? deps.Destination->Open(ctx, task.Key, {})
                    : deps.Destination->OpenVersion(ctx, task.Key, task.DstVersionID, {});
  if (!opened) return Fail(Wrap(opened.error(), "open file"));
  Md5 digest;
  Error err = ReadThrough(ctx, *opened->Body, deps.ReadBPS, digest);
  (void)opened->Body->Close();
  if (err) return Fail(Wrap(err, "read file"));
  return digest.HexDigest();
}

// The row update's outcome is ignored, so a failed write never changes the returned result.
model::VerifyResult Record(const model::VerifyDeps& deps, const model::Task& task,
                           const std::string& verified, model::VerifyResult result) {
  (void)deps.Tasks->UpdateObject(deps.RunID, task.Key, task.VersionID, model::kStatusCompleted,
                                 {{"verified", verified}});
  result.Key = task.Key;
  return result;
}

model::VerifyResult HandleVerifyError(const model::VerifyDeps& deps, const model::Task& task,
                                      const std::string& message) {
  model::VerifyResult r;
  r.Status = model::kVerifyError;
  r.Error = message;
  return Record(deps, task, "error:" + message, std::move(r));
}

}  // namespace

// Under the mutex, the current set is reused while run id, target RPS and in-flight limit are
// unchanged; otherwise a new one is built. A zero or negative setting leaves that limiter out. The
// shared pointer keeps a replaced set alive for calls still using it.
std::shared_ptr<VerifyProcessor::Limiters> VerifyProcessor::LimitersFor(
    const Context& ctx, const model::VerifyDeps& deps) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!limiters_ || limiters_->RunID != deps.RunID || limiters_->TargetRPS != deps.TargetRPS ||
      limiters_->MaxInflight != deps.MaxInflight) {
    auto l = std::make_shared<Limiters>();
    l->RunID = deps.RunID;
    l->TargetRPS = deps.TargetRPS;
    l->MaxInflight = deps.MaxInflight;
    if (deps.TargetRPS > 0) l->RPS = ratelimit::NewRPS(ctx, deps.TargetRPS);
    if (deps.MaxInflight > 0) l->Inflight = ratelimit::NewInflight(ctx, deps.MaxInflight);
    limiters_ = std::move(l);
  }
  return limiters_;
}

model::VerifyResult VerifyProcessor::Process(const Context& ctx, const model::VerifyDeps& deps,
                                             const model::Task& task,
                                             const std::string& /*thread*/) {
  // One slot covers both destination reads, and the RPS wait runs once before each of them.
  const std::shared_ptr<Limiters> limits = LimitersFor(ctx, deps);
  if (limits->Inflight) {
    if (Error err = limits->Inflight->Acquire()) {
      return HandleVerifyError(deps, task, "inflight acquire: " + err.Text());
    }
  }
  SlotGuard slot(limits->Inflight.get());
  if (limits->RPS) {
    if (Error err = limits->RPS->Wait()) return HandleVerifyError(deps, task, err.Text());
  }

  auto expected = ReadSidecarMD5(ctx, deps, task);
  if (!expected) return HandleVerifyError(deps, task, "no sidecar: " + expected.error().Text());
  if (limits->RPS) {
    if (Error err = limits->RPS->Wait()) {
      return HandleVerifyError(deps, task, "rps wait (destination): " + err.Text());
    }
  }
  auto computed = ComputeKeyMD5(ctx, deps, task);
  if (!computed) return HandleVerifyError(deps, task, computed.error().Text());

  model::VerifyResult r;
  r.MD5 = *computed;
  // Compared as exact strings, so a sidecar holding upper-case hex counts as a mismatch against
  // the lower-case digest.
  if (*computed == *expected) {
    r.Status = model::kVerifyMatched;
    return Record(deps, task, "matched", std::move(r));
  }
  r.Status = model::kVerifyMismatched;
  r.ExpectedMD5 = *expected;
  // A mismatch stores the computed digest in the row; the expected one appears only in the result.
  return Record(deps, task, "mismatched:" + *computed, std::move(r));
}

}  // namespace velkor::processor
