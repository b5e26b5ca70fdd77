/*
 * Assembles a run's status from the store's run row, object statistics and error list; a failure
 * in any of these aborts the query. Storage-class counts, key-history and object-lock statistics
 * are then added only when their reads succeed, so their failures are ignored. The ETA comes from
 * the live tracker and the retry and verify figures from the counters, each only when attached.
 */
#include "transfer/application/queries/status_query.hpp"

namespace velkor::queries {

Result<dto::RunStatusDTO> StatusQuery::Handle(const Context&) {
  if (!Store) return Fail(Error::New("status store is required"));
  auto status = Store->Status(RunID);
  if (!status) return Fail(status.error());
  auto stats = Store->ObjectStats(RunID);
  if (!stats) return Fail(stats.error());
  auto errors = Store->Errors(RunID);
  if (!errors) return Fail(errors.error());

  dto::RunStatusDTO out;
  out.RunID = RunID;
  out.Status = status->Status.str();
  out.Source = Source;
  out.Destination = Dest;
  out.StartedAt = status->StartedAt;
  // A zero finish time means the run has not finished, so FinishedAt stays empty and serializes as
  // null.
  if (!status->FinishedAt.IsZero()) out.FinishedAt = status->FinishedAt;
  if (Progress) {
    const Duration eta = Progress->Snapshot(Instant::Now()).ETA;
    // The duration count is divided by 1e9, e.g. 90000000000 becomes 90.0 seconds; a zero or
    // negative estimate leaves the field at 0.
    if (eta.count() > 0) out.ETASeconds = static_cast<double>(eta.count()) / 1e9;
  }
  const model::ObjectStats& s = *stats;
  out.Objects = {s.TotalCount,    s.SucceededCount, s.FailedCount, s.SkippedCount,
                 s.ExcludedCount, s.PendingCount,   s.RunningCount};
  out.Bytes = {s.TotalBytes,    s.DoneBytes,    s.FailedBytes, s.SkippedBytes,
               s.ExcludedBytes, s.PendingBytes, s.RunningBytes};

  if (auto classes = Store->StorageClassCounts(RunID)) {
    for (const auto& c : *classes) {
      dto::StorageClassDTO d;
      d.Name = c.StorageClass.empty() ? "(none)" : c.StorageClass;
      d.Count = c.Count;
      d.Bytes = c.TotalSize;
      // The guard avoids dividing by zero; e.g. 25 of 200 objects gives 12.5 percent, and with no
      // objects Percent stays 0.
      if (s.TotalCount > 0) {
        d.Percent = static_cast<double>(c.Count) / static_cast<double>(s.TotalCount) * 100;
      }
      out.StorageClasses.push_back(std::move(d));
    }
  }
  if (Retries) {
    out.ReadRetries = Retries->ReadRetries();
    out.WriteRetries = Retries->WriteRetries();
  }
  if (Verify) {
    dto::VerifyCountsDTO v{Verify->VerifyMatched(), Verify->VerifyMismatched(),
                           Verify->VerifyErrors(), Verify->VerifyBytes()};
    // All-zero outcome counters leave the section out rather than showing zeros; Bytes alone does
    // not make it appear.
    if (v.Matched > 0 || v.Mismatched > 0 || v.Errors > 0) out.Verify = v;
  }
  if (auto h = Store->KeyHistoryStats(RunID);
      h && (h->CompleteHistory > 0 || h->PartialHistory > 0 || h->FullySkipped > 0)) {
    out.VersionHistory =
        dto::VersionHistoryDTO{h->CompleteHistory, h->PartialHistory, h->FullySkipped};
  }
  if (auto l = Store->ObjectLockStats(RunID);
      l && (l->RetentionGovernance > 0 || l->RetentionCompliance > 0 || l->LegalHoldOn > 0)) {
    out.ObjectLock = dto::ObjectLockDTO{l->RetentionGovernance, l->RetentionCompliance,
                                        l->LegalHoldOn, l->NoLockSettings};
  }
  out.Errors = *errors;
  return out;
}

}  // namespace velkor::queries
