// The contracts of the transfer engine: the worker pool, the task processors
// and the records that carry their settings and results.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/chan.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/time.hpp"
#include "transfer/domain/model/status.hpp"
#include "transfer/domain/model/task.hpp"
#include "transfer/domain/model/task_state.hpp"
#include "transfer/domain/ports/endpoint.hpp"
#include "transfer/domain/ports/observability.hpp"
#include "transfer/infra/ratelimit/limiters.hpp"

namespace velkor::model {

// Settings of one worker run.
struct WorkerDeps {
  std::string RunID;
  std::shared_ptr<TaskState> Tasks;
  std::shared_ptr<ports::SourcePort> Source;
  std::shared_ptr<ports::SinkPort> Sink;
  std::shared_ptr<ports::ObservabilityPort> Observ;
  int64_t MultipartThreshold = 0;
  int Parallel = 0;
  int64_t TargetReadBPS = 0;  // <= 0: unlimited
  double TargetRPS = 0;       // <= 0: unlimited
  int MaxInflight = 0;        // <= 0: unlimited
  int MaxRetries = 0;         // retries after the first attempt
  Duration RetryBaseDelay{0};
  bool Versioned = false;
};

// Settings of one verification run; Destination reads the destination.
struct VerifyDeps {
  std::string RunID;
  std::shared_ptr<ports::SourcePort> Destination;
  std::shared_ptr<TaskState> Tasks;
  std::shared_ptr<ratelimit::TokenBucket> ReadBPS;  // absent: unlimited
  double TargetRPS = 0;
  int MaxInflight = 0;
};

// Absent limiters mean no limit.
struct RateLimiters {
  std::shared_ptr<ratelimit::RPS> RPS;
  std::shared_ptr<ratelimit::Inflight> Inflight;
  std::shared_ptr<ratelimit::TokenBucket> ReadBPS;
};

struct ProcessResult {
  std::string DstVersionID;  // empty when the destination gives none
};

// One per task taken from the queue; Task is exactly as taken.
struct WorkerResult {
  model::Task Task;
  Error Err;  // null on success
};

struct VerifyResult {
  std::string Key;
  VerifyStatus Status;
  std::string MD5;
  std::string ExpectedMD5;  // only for "mismatched"
  std::string Error;
};

using TaskQueue = Chan<Task>;
using ResultQueue = Chan<WorkerResult>;

class Worker {
 public:
  virtual ~Worker() = default;
  // Returns at once; takes tasks until `tasks` is closed, sends one result per
  // task on the returned unbuffered queue and closes it after the last one.
  virtual std::shared_ptr<ResultQueue> Run(const Context& ctx, const WorkerDeps& deps,
                                           std::shared_ptr<TaskQueue> tasks) = 0;
};

class TaskProcessor {
 public:
  virtual ~TaskProcessor() = default;
  // Transfers one task once (the worker retries). `thread` is "Thread - N".
  virtual Result<ProcessResult> Process(const Context& ctx, const WorkerDeps& deps,
                                        const Task& task, const RateLimiters& limiters,
                                        const std::string& thread) = 0;
};

}  // namespace velkor::model
