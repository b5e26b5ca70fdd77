// The saved-plan queue: every sync pass transfers from the stored plan. It
// re-reads the runnable rows ("pending", "running", "failed"), marks each
// "pending" again and feeds it to the worker pool's task queue. Versioned runs
// go through a VersionedDispatcher, which releases the versions of one key
// strictly one after another, oldest first.
//
// Thread-safety: QueueService is stateless. The dispatcher's state belongs to
// the thread running DispatchAll; AddKey, Complete and CloseInput may be
// called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/time.hpp"
#include "transfer/domain/model/task.hpp"
#include "transfer/domain/model/worker.hpp"
#include "transfer/domain/ports/observability.hpp"
#include "transfer/domain/repositories/repositories.hpp"
#include "transfer/domain/service/progression/progression.hpp"

namespace velkor::queue {

struct QueueSavedPlanInput {
  std::string RunID;
  std::shared_ptr<repositories::TaskRepository> Tasks;
  std::shared_ptr<ports::ObservabilityPort> Observ;
  std::shared_ptr<progression::Progression> Progress;
  velkor::Clock Clock;  // absent: the system clock
};

// Given a key and the previous task of that key (absent for the first),
// returns the next runnable version marked "pending", or nullopt when none is
// left.
using VersionedTaskFetcher = std::function<Result<std::optional<model::Task>>(
    const Context& ctx, const std::string& key, const model::Task* after)>;

// Releases the versions of each key into the task queue one at a time: the
// next version is fetched only when the previous one is reported complete.
// After a failed version no later version of that key is released in this
// pass, so the destination never gets a newer version before an older one;
// they stay runnable for the next pass, which starts again from the oldest.
class VersionedDispatcher {
 public:
  VersionedDispatcher(std::shared_ptr<model::TaskQueue> out, VersionedTaskFetcher fetch);
  VersionedDispatcher(const VersionedDispatcher&) = delete;
  VersionedDispatcher& operator=(const VersionedDispatcher&) = delete;

  // Hands a key over; waits until the dispatcher takes it, the input has
  // been closed (error), the dispatcher has ended (the key is dropped) or the
  // context ends (its error).
  Error AddKey(const Context& ctx, const std::string& key);
  // Reports a dispatched task as finished, whatever its outcome; waits until
  // taken, the dispatcher has ended or the context ends (its error).
  Error Complete(const Context& ctx, const model::WorkerResult& result);
  // No more keys; later calls do nothing.
  void CloseInput();
  // Runs the dispatch loop on the calling thread until the input is closed
  // and every released task has completed, or a fetch fails, or the context
  // ends. Never closes the task queue.
  Error DispatchAll(const Context& ctx);

 private:
  struct Finished {
    uint64_t Ticket;
    model::Task Task;
    bool Failed;
  };
  struct FetchRequest {
    std::string Key;
    std::optional<model::Task> After;
  };
  Error Loop(const Context& ctx);
  void SendLoop(const Context& ctx);

  std::shared_ptr<model::TaskQueue> out_;
  VersionedTaskFetcher fetch_;

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::pair<uint64_t, std::string>> keys_;
  std::deque<Finished> finished_;
  uint64_t next_ticket_ = 0;
  uint64_t keys_taken_ = 0;      // highest ticket of a key taken
  uint64_t finished_taken_ = 0;  // highest ticket of a completion taken
  bool input_closed_ = false;
  bool done_ = false;
  std::deque<model::Task> ready_;  // fetched, waiting for the task queue
  int64_t outstanding_ = 0;        // fetched and not yet completed
};

std::shared_ptr<VersionedDispatcher> NewVersionedDispatcher(std::shared_ptr<model::TaskQueue> out,
                                                            VersionedTaskFetcher fetch);
// The fetcher over the input's store: the next runnable version after the
// previous one, marked "pending" with the input's clock.
VersionedTaskFetcher NewVersionedTaskFetcher(const QueueSavedPlanInput& in);

class SavedPlanQueue {
 public:
  virtual ~SavedPlanQueue() = default;
  // Streams every runnable row in key order into `out`; does not close it.
  virtual Error QueueSavedPlan(const Context& ctx, const QueueSavedPlanInput& in,
                               model::TaskQueue& out) = 0;
  // Hands every runnable key to the dispatcher; does not close its input.
  virtual Error QueueVersionedPlan(const Context& ctx, const QueueSavedPlanInput& in,
                                   const std::shared_ptr<VersionedDispatcher>& dispatcher) = 0;
};

class QueueService : public SavedPlanQueue {
 public:
  Error QueueSavedPlan(const Context& ctx, const QueueSavedPlanInput& in,
                       model::TaskQueue& out) override;
  Error QueueVersionedPlan(const Context& ctx, const QueueSavedPlanInput& in,
                           const std::shared_ptr<VersionedDispatcher>& dispatcher) override;
};

// The task a stored row stands for, status "pending".
model::Task ResumedTaskModel(const std::string& run_id, const repositories::ResumeTask& row);

}  // namespace velkor::queue
