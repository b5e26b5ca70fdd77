// Statistics records filled by the state store's aggregates and by the
// progress tracker.
#pragma once

#include <cstdint>
#include <string>

#include "platform/time.hpp"
#include "transfer/domain/model/status.hpp"

namespace velkor::model {

struct ObjectStats {
  int64_t TotalCount = 0;
  int64_t SucceededCount = 0;
  int64_t FailedCount = 0;
  int64_t SkippedCount = 0;
  int64_t ExcludedCount = 0;
  int64_t PendingCount = 0;
  int64_t RunningCount = 0;
  int64_t TotalBytes = 0;
  int64_t PendingBytes = 0;
  int64_t RunningBytes = 0;
  int64_t DoneBytes = 0;
  int64_t FailedBytes = 0;
  int64_t SkippedBytes = 0;
  int64_t ExcludedBytes = 0;

  friend bool operator==(const ObjectStats&, const ObjectStats&) = default;
};

// Progress of a run: the statistics plus start time and estimate.
struct ProgressSnapshot {
  ObjectStats Stats;
  Instant StartedAt;
  Duration ETA{0};
};

struct SkippedStats {
  int64_t GlacierSkipped = 0;
  int64_t UnsupportedKeySkipped = 0;

  friend bool operator==(const SkippedStats&, const SkippedStats&) = default;
};

struct KeyHistoryStats {
  int64_t CompleteHistory = 0;
  int64_t PartialHistory = 0;
  int64_t FullySkipped = 0;

  friend bool operator==(const KeyHistoryStats&, const KeyHistoryStats&) = default;
};

struct ObjectLockStats {
  int64_t RetentionGovernance = 0;
  int64_t RetentionCompliance = 0;
  int64_t LegalHoldOn = 0;
  int64_t NoLockSettings = 0;

  friend bool operator==(const ObjectLockStats&, const ObjectLockStats&) = default;
};

struct VerifyStats {
  int64_t Matched = 0;
  int64_t Mismatched = 0;
  int64_t Errors = 0;
  int64_t Bytes = 0;

  friend bool operator==(const VerifyStats&, const VerifyStats&) = default;
};

// One run in the reports.
struct RunSummaryRow {
  std::string RunID;
  RunStatus Status;
  Instant StartedAt;   // zero when not recorded
  Instant FinishedAt;  // zero when not recorded
  int64_t ObjectCount = 0;
  int64_t TotalBytes = 0;
  int64_t FailureCount = 0;
  int64_t LastJobNumber = 0;

  // FinishedAt - StartedAt when both are set, else zero.
  velkor::Duration Duration() const;
};

}  // namespace velkor::model
