// The worker pool: moves the tasks of one transfer pass from the task queue to
// the destination. Parallel worker threads take tasks, mark each row
// "running", hand it to the single or the multipart processor through a retry
// loop with exponential back-off, mark the row "completed" or "failed", emit
// the per-task events and metrics and send one result per task.
//
// Ownership: the pool owns every thread a Run starts. Each Run's workers are
// joined by its closer thread, which closes the results queue; the pool joins
// the closers when it is destroyed, after stopping any worker still waiting
// for a task or for its result to be taken. Threads hold their own copies of
// the deps and processors, so nothing they use is freed under them.
//
// Thread-safety: Run may be called from any thread, also for passes that
// overlap; the processors must be stateless.
#pragma once

#include <memory>
#include <string>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/group.hpp"
#include "platform/time.hpp"
#include "transfer/domain/model/worker.hpp"

namespace velkor::worker {

// Wall clock for the row's times, and the back-off waits.
struct Options {
  velkor::Clock Clock = SystemClock();
  velkor::Sleeper Sleeper = RealSleeper();
};

// "read" when the chain holds a SourceError, else "write".
std::string ClassifyRetryDir(const Error& err);
// base × 2^(retry − 1), retry numbers from 1, saturating.
Duration RetryDelay(Duration base, int retry);

// The retry loop around one processor: MaxRetries + 1 attempts (at least
// one), waiting RetryBaseDelay × 2^(n − 2) before attempt n.
Result<model::ProcessResult> ProcessWithRetry(const Context& ctx, const model::WorkerDeps& deps,
                                              model::TaskProcessor& processor,
                                              const model::Task& task,
                                              const model::RateLimiters& limiters,
                                              const std::string& thread, const Sleeper& sleeper);

class WorkerPool : public model::Worker {
 public:
  WorkerPool(std::shared_ptr<model::TaskProcessor> single,
             std::shared_ptr<model::TaskProcessor> multi, Options options = {});
  ~WorkerPool() override;

  std::shared_ptr<model::ResultQueue> Run(const Context& ctx, const model::WorkerDeps& deps,
                                          std::shared_ptr<model::TaskQueue> tasks) override;

 private:
  std::shared_ptr<model::TaskProcessor> single_;
  std::shared_ptr<model::TaskProcessor> multi_;
  Options options_;
  // Cancelled only by the destructor: frees workers nobody serves any more.
  Context shutdown_;
  CancelFunc stop_;
  TaskGroup closers_;
};

std::shared_ptr<model::Worker> NewWorkerWithProcessors(std::shared_ptr<model::TaskProcessor> single,
                                                       std::shared_ptr<model::TaskProcessor> multi,
                                                       Options options = {});
// The pool with a SingleProcessor and a MultipartProcessor.
std::shared_ptr<model::Worker> NewWorker(Options options = {});

}  // namespace velkor::worker
