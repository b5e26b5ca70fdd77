// Hooks fired around a run and after each object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/time.hpp"

namespace velkor::ports {

struct HookStats {
  int64_t ObjectsTotal = 0;
  int64_t ObjectsTransferred = 0;
  int64_t ObjectsSkipped = 0;
  int64_t ObjectsFailed = 0;
  int64_t BytesTransferred = 0;
  double DurationSeconds = 0;
};

struct HookEvent {
  std::string Phase;  // "start", "success", "error", "finally", "object"
  std::string RunID;
  std::string SourceURI;
  std::string DestURI;
  std::string Status;
  Instant FinishedAt;
  std::optional<HookStats> Stats;
  velkor::Error Error;
  std::string Key;        // per-object hook only
  std::string VersionID;  // per-object hook only
  int64_t Size = 0;       // per-object hook only
};

class HookPort {
 public:
  virtual ~HookPort() = default;
  virtual velkor::Error Fire(const Context& ctx, const HookEvent& event) = 0;
};

}  // namespace velkor::ports
