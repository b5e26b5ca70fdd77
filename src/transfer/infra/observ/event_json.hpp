// The event log's JSON form of one payload: compact, object keys sorted by
// their bytes, the statistics records of events ("objectStats") in their
// field order, "<", ">", "&", U+2028 and U+2029 escaped, invalid UTF-8 as
// U+FFFD, floats in their shortest form (exponent form only below 1e-6 or
// from 1e21 on).
//
// Thread-safety: pure function.
#pragma once

#include <string>

#include "platform/error.hpp"
#include "transfer/domain/ports/observability.hpp"

namespace velkor::observ {

// The payload as one line of JSON, without the newline. A NaN or infinite
// number cannot be written and is an error.
Result<std::string> EncodeEvent(const ports::Payload& payload);

}  // namespace velkor::observ
