/*
 * Turns a run's status record into the /status JSON body, using an ordered object so keys come out
 * in insertion order. Counts, ETA and retry totals are always written. Version history, object
 * lock and verify appear only when set, and storage classes and errors only when non-empty.
 */
#include "transfer/application/dto/status_dto.hpp"

namespace velkor::dto {

nlohmann::ordered_json ToJSON(const RunStatusDTO& s) {
  using J = nlohmann::ordered_json;
  J j = J::object();
  j["run_id"] = s.RunID;
  j["status"] = s.Status;
  j["source"] = s.Source;
  j["destination"] = s.Destination;
  j["started_at"] = s.StartedAt.RFC3339Nano();
  // An unfinished run still gets the key, holding JSON null rather than a timestamp, so readers
  // can rely on it being present.
  j["finished_at"] = s.FinishedAt ? J(s.FinishedAt->RFC3339Nano()) : J(nullptr);
  j["eta_seconds"] = s.ETASeconds;
  const auto& o = s.Objects;
  // Objects and bytes use the same seven key names in the same order, so a client can read both
  // with one shape.
  j["objects"] = J{{"total", o.Total},     {"done", o.Done},         {"failed", o.Failed},
                   {"skipped", o.Skipped}, {"excluded", o.Excluded}, {"pending", o.Pending},
                   {"running", o.Running}};
  const auto& b = s.Bytes;
  j["bytes"] = J{{"total", b.Total},     {"done", b.Done},         {"failed", b.Failed},
                 {"skipped", b.Skipped}, {"excluded", b.Excluded}, {"pending", b.Pending},
                 {"running", b.Running}};
  if (s.VersionHistory) {
    j["version_history"] = J{{"complete", s.VersionHistory->Complete},
                             {"partial", s.VersionHistory->Partial},
                             {"fully_skipped", s.VersionHistory->FullySkipped}};
  }
  if (s.ObjectLock) {
    j["object_lock"] = J{{"governance", s.ObjectLock->Governance},
                         {"compliance", s.ObjectLock->Compliance},
                         {"legal_hold", s.ObjectLock->LegalHold},
                         {"none", s.ObjectLock->None}};
  }
  if (!s.StorageClasses.empty()) {
    J list = J::array();
    for (const auto& c : s.StorageClasses) {
      // Percent is written as the query computed it, with no rounding here.
      list.push_back(
          J{{"name", c.Name}, {"count", c.Count}, {"bytes", c.Bytes}, {"percent", c.Percent}});
    }
    j["storage_classes"] = std::move(list);
  }
  if (s.Verify) {
    j["verify"] = J{{"matched", s.Verify->Matched},
                    {"mismatched", s.Verify->Mismatched},
                    {"errors", s.Verify->Errors},
                    {"bytes", s.Verify->Bytes}};
  }
  j["read_retries"] = s.ReadRetries;
  j["write_retries"] = s.WriteRetries;
  if (!s.Errors.empty()) j["errors"] = s.Errors;
  return j;
}

}  // namespace velkor::dto
