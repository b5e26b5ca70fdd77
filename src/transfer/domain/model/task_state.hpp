// TaskState: what a worker or processor changes on its own object row.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "platform/error.hpp"
#include "platform/time.hpp"
#include "transfer/domain/model/status.hpp"

namespace velkor::model {

// A column value for UpdateObject: text, integer, boolean or instant (stored
// in UTC).
using FieldValue = std::variant<std::string, int64_t, bool, Instant>;
// Column name -> value; names come from the store's fixed vocabulary.
using Fields = std::map<std::string, FieldValue>;

struct UploadState {
  std::string UploadID;
  int64_t PartSize = 0;
};

class TaskState {
 public:
  virtual ~TaskState() = default;
  // The multipart upload recorded for the row; nullopt when it has none.
  virtual Result<std::optional<UploadState>> LoadUploadState(const std::string& run_id,
                                                             const std::string& key,
                                                             const std::string& version_id) = 0;
  // Records the row's multipart upload, changing nothing else.
  virtual Error SaveUploadState(const std::string& run_id, const std::string& key,
                                const std::string& version_id, const std::string& upload_id,
                                int64_t part_size) = 0;
  // The one way every status change is written: creates the row when missing,
  // always sets the status and each named column, leaves the rest.
  virtual Error UpdateObject(const std::string& run_id, const std::string& key,
                             const std::string& version_id, const TaskStatus& status,
                             const Fields& fields) = 0;
};

}  // namespace velkor::model
