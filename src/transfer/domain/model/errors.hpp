// SourceError and SinkError mark a failure as source-side or destination-side.
// Their text is exactly the cause's text and the cause stays reachable, so
// sentinel tests see through them; As<SourceError>() finds the marker.
#pragma once

#include "platform/error.hpp"

namespace velkor::model {

struct SourceError {
  Error Err;
};

struct SinkError {
  Error Err;
};

// Null stays null.
Error NewSourceError(Error cause);
Error NewSinkError(Error cause);

// Whether a SourceError sits anywhere in the chain.
bool IsSourceError(const Error& err);

}  // namespace velkor::model
