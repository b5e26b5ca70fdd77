// The planner lists the source and classifies every listed object version
// concurrently, producing a stream of tasks and at most one error: one lister,
// `PlanParallel` classifiers (one in versioned modes, whose per-key state
// depends on the listing order), and the tasks that close the queues.
//
// A Planner is a read-only record of settings; its ports and baseline must be
// safe for concurrent use. Plan returns a PlanRun that owns the started
// threads and joins them.
#pragma once

#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/chan.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/group.hpp"
#include "platform/time.hpp"
#include "transfer/domain/model/task.hpp"
#include "transfer/domain/ports/endpoint.hpp"
#include "transfer/domain/repositories/repositories.hpp"
#include "transfer/domain/service/planner/plan_config.hpp"
#include "transfer/domain/value/compare_policy.hpp"

namespace velkor::planner {

// Classified tasks travel to the recorder in batches of up to this many, so
// that the hand-off between threads is paid per batch rather than per object.
inline constexpr size_t kTaskBatch = 64;
using TaskBatch = std::vector<model::Task>;

// Settings of one planning pass, read-only while it runs.
struct Planner {
  std::shared_ptr<ports::SourcePort> Source;
  std::shared_ptr<ports::SinkPort> Sink;
  std::shared_ptr<const value::PolicyComparator> Policy;
  int PlanParallel = 0;                               // requested classifiers
  std::string UnsupportedKeyAction;                   // "fail", "skip", "warn" or empty
  std::optional<ports::VersionFilter> VersionFilter;  // absent: latest versions only
  std::string MatchExpr;
  bool ObjectLockEnabled = false;
  double TargetRPS = 0;  // listing requests per second; <= 0: unpaced
  std::shared_ptr<repositories::BaselineLookup> Baseline;  // incremental runs only
  // Time and waits of the listing's request limiter; absent: the system clock
  // and real sleeping.
  Clock LimiterClock;
  Sleeper LimiterSleeper;

  class PlanRun;
  // Starts the pass and returns at once. The caller must drain Tasks() (a full
  // queue holds the classifiers back).
  std::unique_ptr<PlanRun> Plan(const Context& ctx, const std::string& run_id) const;
};

// One running planning pass. Tasks() delivers the classified tasks in
// batches and is closed when every classifier has ended; a classifier hands
// its batch on when it is full or when no header is ready, so nothing waits
// for a batch to fill. Errors() holds at most the first error and is closed
// when the lister and every classifier have ended. Tasks queued before an
// error are still delivered. At most 2 x 64 x parallelism headers and
// parallelism batches wait in the queues. Destroying a PlanRun cancels the
// pass and joins its threads.
class Planner::PlanRun {
 public:
  ~PlanRun();
  PlanRun(const PlanRun&) = delete;
  PlanRun& operator=(const PlanRun&) = delete;

  Chan<TaskBatch>& Tasks() { return tasks_; }
  Chan<Error>& Errors() { return errors_; }
  // Stops the pass: the lister and the classifiers give up.
  void Cancel() { cancel_(); }
  // Joins every thread of the pass.
  void Wait() { group_.Wait(); }
  // The number of classifiers actually running.
  int Parallelism() const { return config_.planParallel; }

 private:
  friend struct Planner;
  PlanRun(const Planner& planner, const Context& parent, std::string run_id);
  void Start();
  Error ListSource();
  void PlanObjects();
  void Classifier();
  // The error funnel: the first error cancels the pass and is queued, under
  // one guard, so a cancellation that others notice meanwhile can never take
  // its place. Later errors are dropped.
  void SendError(Error err);

  const Planner planner_;
  const std::string run_id_;
  Context ctx_;
  CancelFunc cancel_;
  const planConfig config_;
  Chan<ports::ObjectHeader> headers_;
  Chan<TaskBatch> tasks_;
  Chan<Error> errors_;
  std::mutex funnel_mu_;
  bool funnel_used_ = false;
  std::latch producers_done_{2};  // the lister and the planning task
  TaskGroup group_;
};

}  // namespace velkor::planner
