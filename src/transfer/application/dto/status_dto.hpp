// The status page's records: RunStatusDTO is the body of /status, in this key
// order. Optional parts are left out of the JSON when absent.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/time.hpp"

namespace velkor::dto {

struct ObjectCountsDTO {
  int64_t Total = 0, Done = 0, Failed = 0, Skipped = 0, Excluded = 0, Pending = 0, Running = 0;
};

struct ByteCountsDTO {
  int64_t Total = 0, Done = 0, Failed = 0, Skipped = 0, Excluded = 0, Pending = 0, Running = 0;
};

struct VersionHistoryDTO {
  int64_t Complete = 0, Partial = 0, FullySkipped = 0;
};

struct ObjectLockDTO {
  int64_t Governance = 0, Compliance = 0, LegalHold = 0, None = 0;
};

struct StorageClassDTO {
  std::string Name;  // "(none)" for objects without class
  int64_t Count = 0;
  int64_t Bytes = 0;
  double Percent = 0;
};

struct VerifyCountsDTO {
  int64_t Matched = 0, Mismatched = 0, Errors = 0, Bytes = 0;
};

struct RunStatusDTO {
  std::string RunID;
  std::string Status;
  std::string Source;
  std::string Destination;
  Instant StartedAt;
  std::optional<Instant> FinishedAt;  // null while the run has not finished
  double ETASeconds = 0;
  ObjectCountsDTO Objects;
  ByteCountsDTO Bytes;
  std::optional<VersionHistoryDTO> VersionHistory;
  std::optional<ObjectLockDTO> ObjectLock;
  std::vector<StorageClassDTO> StorageClasses;  // left out when empty
  std::optional<VerifyCountsDTO> Verify;
  int64_t ReadRetries = 0;
  int64_t WriteRetries = 0;
  std::vector<std::string> Errors;  // left out when empty
};

nlohmann::ordered_json ToJSON(const RunStatusDTO& s);

}  // namespace velkor::dto
