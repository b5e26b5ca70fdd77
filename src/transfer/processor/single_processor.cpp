/*
 * Handles one task with one request. A delete-marker action writes a marker and opens no source.
 * Any other action opens the source, merges metadata and tags (the header's values win) and
 * uploads through a RewindableBody, whose digest becomes the sidecar MD5. After Put succeeds, the
 * follow-ups run in order: tag confirmation, sidecar write, object lock.
 */
#include "transfer/processor/single_processor.hpp"

#include <chrono>

#include "transfer/domain/model/errors.hpp"
#include "transfer/processor/common.hpp"
#include "transfer/processor/rewindable_body.hpp"

namespace velkor::processor {

Result<model::ProcessResult> SingleProcessor::Process(const Context& ctx,
                                                      const model::WorkerDeps& deps,
                                                      const model::Task& task,
                                                      const model::RateLimiters& limiters,
                                                      const std::string& /*thread*/) {
  if (task.Action == model::kActionDeleteMarker) {
    if (auto res = deps.Sink->PutDeleteMarker(ctx, task.Key); !res) {
      return Fail(model::NewSinkError(res.error()));
    }
    deps.Observ->IncCounter("requests", {{"op", "delete_marker"}, {"code", "200"}});
    return model::ProcessResult{};
  }

  auto opened = OpenSource(ctx, deps, task);
  if (!opened) return Fail(model::NewSourceError(opened.error()));
  const ports::ObjectHeader header = opened->Header;
  const model::StringMap metadata = MergeMetadata(task.Metadata, header.Metadata);
  const model::StringMap tags = MergeTags(task.Tags, header.Tags);

  RewindableBody::Wrap wrap;
  if (limiters.ReadBPS) {
    // Captures the context by reference and the bucket by value; the body lives on this stack, so
    // both outlive every read.
    wrap = [&ctx, bucket = limiters.ReadBPS](Reader& r) -> std::unique_ptr<Reader> {
      return ratelimit::NewReaderWithLimiter(ctx, r, bucket);
    };
  }
  RewindableBody body(
      std::move(wrap), task.Size,
      [&]() -> Result<std::unique_ptr<ReadCloser>> {
        auto again = OpenSource(ctx, deps, task);
        if (!again) return Fail(again.error());
        return std::move(again->Body);
      },
      std::move(opened->Body));

  if (limiters.Inflight) {
    if (Error err = limiters.Inflight->Acquire()) return Fail(err);
  }
  // The slot is held until return, across Put and every follow-up.
  SlotGuard slot(limiters.Inflight.get());
  if (limiters.RPS) {
    if (Error err = limiters.RPS->Wait()) return Fail(err);
  }

  const auto start = std::chrono::steady_clock::now();
  auto put = deps.Sink->Put(ctx, task.Key, body, task.Size, metadata, tags, task.Overwrite);
  if (!put) {
    // Only a refusal because the object exists goes to reconciliation. Other failures, and
    // refusals it does not handle, are logged with the declared size beside the source header's
    // size.
    if (Is(put.error(), ports::ErrDestinationExists())) {
      Reconciliation rec = ReconcileExistingObject(ctx, deps, task);
      if (rec.Handled) {
        if (rec.Err) return Fail(model::NewSinkError(rec.Err));
        return rec.Result;
      }
    }
    (void)deps.Observ->LogEvent(deps.RunID, {{"type", "upload_failed"},
                                             {"key", task.Key},
                                             {"declared_size", task.Size},
                                             {"actual_size", header.Size},
                                             {"error", put.error().Text()}});
    return Fail(model::NewSinkError(put.error()));
  }
  deps.Observ->ObserveHistogram("s3_request_duration", SecondsSince(start),
                                {{"run_id", deps.RunID}});
  const std::string dst_version = put->VersionID;

  ConfirmTags(ctx, deps, task, tags, dst_version);
  // Taken after Put, so it covers the last full pass the destination read.
  const std::string md5 = body.HexDigest();
  if (Error err =
          RetryInPlace(ctx, deps, sleeper_, [&] { return WriteSidecar(ctx, deps, task, md5); })) {
    return Fail(model::NewSinkError(err));
  }
  if (Error err = ApplyObjectLock(ctx, deps, task, dst_version)) return Fail(err);

  // The byte counters use the declared size, not a count of bytes read.
  const std::string size = std::to_string(task.Size);
  deps.Observ->IncCounter("requests", {{"op", "put"}, {"code", "200"}});
  deps.Observ->IncCounter("bytes", {{"dir", "read"}, {"value", size}});
  deps.Observ->IncCounter("bytes", {{"dir", "write"}, {"value", size}});
  return model::ProcessResult{dst_version};
}

}  // namespace velkor::processor
