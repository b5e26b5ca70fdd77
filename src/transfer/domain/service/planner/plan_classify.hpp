// Object classification: turns each listed header into exactly one task with
// an action and a status, or into an error that stops the plan.
//
// A planWorker belongs to one classifier thread and is never shared. Its
// per-key state (the versioned anchors, the as-of head) sees the listing in
// listing order, which is why versioned passes run a single classifier.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "transfer/domain/model/task.hpp"
#include "transfer/domain/ports/endpoint.hpp"
#include "transfer/domain/service/planner/plan_config.hpp"

namespace velkor::planner {

struct Planner;

// Hands a finished task on; fails with the context's error once the plan ends.
using EmitFn = std::function<Error(model::Task)>;

// What the versioned deduplication knows about one key.
struct keyDedupState {
  std::vector<ports::ObjectHeader> dstVersions;  // every destination version, read once
  bool anchorFound = false;  // a source version of the key is already at the destination
  Instant anchorModTime;     // the source modification time of that version
};

class planWorker {
 public:
  planWorker(const Planner& planner, std::string run_id, planConfig config);

  // Classifies one header and emits what it decides.
  Error classify(const Context& ctx, const ports::ObjectHeader& h, const EmitFn& emit);
  // At the end of the header stream: emits the pending as-of head, if any.
  Error finish(const Context& ctx, const EmitFn& emit);

 private:
  Result<model::Task> classifyOne(const Context& ctx, const ports::ObjectHeader& h);
  Result<model::Task> classifyDeleteMarker(const ports::ObjectHeader& h);
  // Each returns whether it decided the outcome.
  Result<bool> applyGlacier(model::Task& t) const;
  Result<bool> applyUnsupportedKey(model::Task& t) const;
  Error applyObjectLock(const Context& ctx, const ports::ObjectHeader& h, model::Task& t) const;
  // Whether the object is already present (or done); may set Overwrite.
  Result<bool> dedup(const Context& ctx, const ports::ObjectHeader& h, model::Task& t);
  Result<bool> dedupIncremental(const ports::ObjectHeader& h, model::Task& t) const;
  Result<bool> dedupVersioned(const Context& ctx, const ports::ObjectHeader& h);
  Result<bool> dedupNonVersioned(const Context& ctx, const ports::ObjectHeader& h,
                                 model::Task& t) const;

  Error classifyAsOf(const Context& ctx, const ports::ObjectHeader& h, const EmitFn& emit);
  Error emitAsOfHead(const Context& ctx, const ports::ObjectHeader& head, const EmitFn& emit);

  model::Task baseTask(const ports::ObjectHeader& h) const;

  const Planner& planner_;
  const std::string run_id_;
  const planConfig config_;

  // As-of mode.
  std::string current_key_;
  bool has_current_key_ = false;
  ports::ObjectHeader head_;
  bool has_head_ = false;

  // Versioned deduplication, kept for the whole plan.
  std::unordered_map<std::string, keyDedupState> dedup_;
};

}  // namespace velkor::planner
