// SingleProcessor copies one task with one upload request: it replays a
// delete marker, or streams the source object into Put through a body that
// computes the MD5 on the way, reconciles a refused conditional upload with
// the object already there, confirms tags, writes the checksum sidecar
// (retried in place) and carries retention and legal hold over.
//
// Thread-safety: keeps no state between calls; one value serves every worker.
#pragma once

#include <string>

#include "platform/time.hpp"
#include "transfer/domain/model/worker.hpp"

namespace velkor::processor {

class SingleProcessor : public model::TaskProcessor {
 public:
  // `sleeper` paces the in-place retries of the sidecar write.
  explicit SingleProcessor(Sleeper sleeper = RealSleeper()) : sleeper_(std::move(sleeper)) {}

  Result<model::ProcessResult> Process(const Context& ctx, const model::WorkerDeps& deps,
                                       const model::Task& task, const model::RateLimiters& limiters,
                                       const std::string& thread) override;

 private:
  Sleeper sleeper_;
};

}  // namespace velkor::processor
