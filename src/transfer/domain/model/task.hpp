// Task: one object version to act on, and the rules that go with it.
//
// Tasks are plain values copied across queues; the maps are never changed
// after a task is built.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/time.hpp"
#include "transfer/domain/model/status.hpp"

namespace velkor::model {

using StringMap = std::map<std::string, std::string>;

// The version id of an object without versions.
inline constexpr const char* kNullVersion = "null";

struct Task {
  std::string RunID;
  std::string Key;        // relative to the source prefix
  std::string VersionID;  // "null" for an unversioned object
  std::string DstVersionID;
  bool IsLatest = false;
  bool IsDeleteMarker = false;
  int64_t Size = 0;
  std::string ETag;
  Instant ModTime;
  StringMap Metadata;
  StringMap Tags;
  std::string StorageClass;
  model::RetentionMode RetentionMode;
  Instant RetainUntilDate;
  LegalHoldStatus LegalHold;
  TaskAction Action;
  TaskStatus Status;
  bool Overwrite = false;
  int Attempt = 0;
  std::string Error;
  Instant StartedAt;
  Instant EndedAt;

  // A copy with `status`; "running" also stamps StartedAt, "completed",
  // "skipped" and "failed" stamp EndedAt. The receiver is unchanged.
  Task WithStatus(const TaskStatus& status, Instant now) const;
};

// "null" for the empty id, else the id unchanged.
std::string NormalizeVersionID(const std::string& id);

// Archive storage classes are never transferred (exact, case-sensitive).
bool IsGlacierClass(const std::string& storage_class);

}  // namespace velkor::model
