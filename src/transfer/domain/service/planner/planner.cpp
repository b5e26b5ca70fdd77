#include "transfer/domain/service/planner/planner.hpp"

#include <utility>

#include "transfer/domain/service/planner/plan_classify.hpp"
#include "transfer/infra/ratelimit/limiters.hpp"

namespace velkor::planner {

namespace {

planConfig newPlanConfig(const Planner& p) {
  planConfig c;
  c.isVersioned = ports::IsVersioned(p.VersionFilter);
  c.isAsOf = p.VersionFilter.has_value() && p.VersionFilter->Mode == "asof";
  // Versioned and as-of classification keep per-key state that depends on
  // the listing order, hence one classifier.
  c.planParallel = p.PlanParallel < 1 || c.isVersioned ? 1 : p.PlanParallel;
  return c;
}

}  // namespace

std::unique_ptr<Planner::PlanRun> Planner::Plan(const Context& ctx,
                                                const std::string& run_id) const {
  std::unique_ptr<PlanRun> run(new PlanRun(*this, ctx, run_id));
  run->Start();
  return run;
}

Planner::PlanRun::PlanRun(const Planner& planner, const Context& parent, std::string run_id)
    : planner_(planner),
      run_id_(std::move(run_id)),
      config_(newPlanConfig(planner)),
      headers_(2 * kTaskBatch * static_cast<size_t>(config_.planParallel)),
      tasks_(static_cast<size_t>(config_.planParallel)),
      errors_(1) {
  std::tie(ctx_, cancel_) = WithCancel(parent);
}

Planner::PlanRun::~PlanRun() {
  cancel_();
  group_.Wait();
}

void Planner::PlanRun::Start() {
  group_.Go([this] {
    SendError(ListSource());
    headers_.Close();
    producers_done_.count_down();
  });
  group_.Go([this] {
    PlanObjects();
    tasks_.Close();
    producers_done_.count_down();
  });
  group_.Go([this] {
    producers_done_.wait();
    cancel_();
    errors_.Close();
  });
}

void Planner::PlanRun::SendError(Error err) {
  if (!err) return;
  std::lock_guard<std::mutex> lock(funnel_mu_);
  if (funnel_used_) return;
  funnel_used_ = true;
  cancel_();
  errors_.Send(std::move(err));
}

Error Planner::PlanRun::ListSource() {
  ports::ListInput in;
  in.VersionFilter = planner_.VersionFilter;
  in.MatchExpr = planner_.MatchExpr;
  if (planner_.TargetRPS > 0) {
    std::shared_ptr<ratelimit::RpsImpl> limiter = ratelimit::NewRPS(
        ctx_, planner_.TargetRPS, planner_.LimiterClock ? planner_.LimiterClock : SystemClock(),
        planner_.LimiterSleeper ? planner_.LimiterSleeper : RealSleeper());
    in.RPSWait = [limiter] { return limiter->Wait(); };
  }
  return planner_.Source->List(ctx_, in, headers_);
}

void Planner::PlanRun::PlanObjects() {
  TaskGroup classifiers;
  for (int i = 0; i < config_.planParallel; ++i) classifiers.Go([this] { Classifier(); });
  classifiers.Wait();
}

void Planner::PlanRun::Classifier() {
  planWorker worker(planner_, run_id_, config_);
  TaskBatch batch;
  const auto flush = [&]() -> Error {
    if (batch.empty()) return Error();
    if (!tasks_.Send(ctx_, std::move(batch))) {
      return ctx_.Err() ? ctx_.Err() : Error::New("planner task queue closed");
    }
    batch = TaskBatch();
    batch.reserve(kTaskBatch);
    return Error();
  };
  const EmitFn emit = [&](model::Task t) -> Error {
    batch.push_back(std::move(t));
    return batch.size() >= kTaskBatch ? flush() : Error();
  };
  // Stops with `err` queued first, so the pass is cancelled, then hands on
  // what fits of the tasks classified before it.
  const auto stop = [&](Error err) {
    SendError(std::move(err));
    (void)flush();
  };
  batch.reserve(kTaskBatch);
  for (;;) {
    std::optional<ports::ObjectHeader> h = headers_.TryRecv();
    if (!h) {
      // Nothing ready: hand on what is classified before waiting.
      if (Error err = flush()) return stop(err);
      h = headers_.Recv(ctx_);
    }
    // An ended plan wins over a closed header queue: after a failed listing
    // the last key may be incomplete, so its as-of head must not go out.
    if (ctx_.Done()) return stop(ctx_.Err());
    if (!h) {
      if (Error err = worker.finish(ctx_, emit)) return stop(err);
      if (Error err = flush()) return stop(err);
      return;
    }
    if (Error err = worker.classify(ctx_, *h, emit)) return stop(err);
  }
}

}  // namespace velkor::planner
