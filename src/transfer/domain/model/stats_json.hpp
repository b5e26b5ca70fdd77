// The JSON form of the statistics records inside events: the record's fields
// by name, a snapshot's start time as RFC 3339 and its ETA in nanoseconds.
#pragma once

#include <nlohmann/json.hpp>

#include "transfer/domain/model/stats.hpp"

namespace velkor::model {

nlohmann::json ToJSON(const ObjectStats& s);
// The fourteen statistics fields, then "StartedAt" and "ETA".
nlohmann::json ToJSON(const ProgressSnapshot& s);

}  // namespace velkor::model
