/*
 * Turns statistics records into JSON objects keyed by the record's field names. The snapshot form
 * reuses the record's object and adds two keys for its start time and ETA.
 */
#include "transfer/domain/model/stats_json.hpp"

namespace velkor::model {

nlohmann::json ToJSON(const ObjectStats& s) {
  return nlohmann::json{
      {"TotalCount", s.TotalCount},       {"SucceededCount", s.SucceededCount},
      {"FailedCount", s.FailedCount},     {"SkippedCount", s.SkippedCount},
      {"ExcludedCount", s.ExcludedCount}, {"PendingCount", s.PendingCount},
      {"RunningCount", s.RunningCount},   {"TotalBytes", s.TotalBytes},
      {"PendingBytes", s.PendingBytes},   {"RunningBytes", s.RunningBytes},
      {"DoneBytes", s.DoneBytes},         {"FailedBytes", s.FailedBytes},
      {"SkippedBytes", s.SkippedBytes},   {"ExcludedBytes", s.ExcludedBytes},
  };
}

nlohmann::json ToJSON(const ProgressSnapshot& s) {
  // Starting from the record's object keeps the fourteen counters at the top level of the snapshot
  // instead of nesting them.
  nlohmann::json j = ToJSON(s.Stats);
  j["StartedAt"] = s.StartedAt.RFC3339Nano();
  // Writes the duration's raw tick count.
  j["ETA"] = s.ETA.count();
  return j;
}

}  // namespace velkor::model
