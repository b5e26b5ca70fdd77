// The standard process metrics (CPU time, open and maximum file descriptors,
// virtual and resident memory, start time) under their usual "process_"
// names, read from /proc at every scrape. A figure that cannot be read is
// left out of that scrape.
//
// Thread-safety: safe for concurrent scrapes; it keeps no state.
#pragma once

#include "transfer/infra/observ/metrics/registry.hpp"

namespace velkor::metrics {

class ProcessCollector : public Collector {
 public:
  Error Register(Registry& registry) const override;
};

}  // namespace velkor::metrics
