// The object-metadata encoding of the state store's "metadata" column: the
// empty text for a missing or empty map, else compact JSON with sorted keys.
#pragma once

#include <string>

#include "platform/error.hpp"
#include "transfer/domain/model/task.hpp"

namespace velkor::metadata {

Result<std::string> EncodeMetadata(const model::StringMap& metadata);
// The inverse; the empty text gives an empty map.
Result<model::StringMap> DecodeMetadata(const std::string& text);

}  // namespace velkor::metadata
