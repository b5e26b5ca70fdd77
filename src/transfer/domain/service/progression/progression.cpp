/*
 * Keeps the running object and byte counters behind one mutex, turns them into a snapshot with a
 * projected time to finish, and publishes a statistics record as gauges. Failed and skipped
 * amounts go both into their own counters and into the done counters, so done covers every
 * finished object whatever its outcome. Reset reloads the counters from stored statistics, folding
 * excluded objects into skipped and done, so a resumed run starts from the stored totals.
 */
#include "transfer/domain/service/progression/progression.hpp"

#include <algorithm>
#include <limits>

namespace velkor::progression {

namespace {

class tracker : public Progression {
 public:
  // A null mutex gets a fresh private one; passing one held elsewhere makes the tracker's updates
  // wait on that same lock.
  tracker(Instant now, std::shared_ptr<concurrency::Mutex> mu)
      : mu_(mu ? std::move(mu) : concurrency::NewMutex()), startedAt_(now) {}

  void AddCompleted(int64_t n, int64_t b) override {
    concurrency::MutexLock l(*mu_);
    doneObjs_ += n;
    doneBytes_ += b;
  }
  // A failure also counts as done, so pending (total minus done) shrinks for it just as for a
  // success.
  void AddFailed(int64_t n, int64_t b) override {
    concurrency::MutexLock l(*mu_);
    failedObjs_ += n;
    failedBytes_ += b;
    doneObjs_ += n;
    doneBytes_ += b;
  }
  void AddPlanned(int64_t n, int64_t b) override {
    concurrency::MutexLock l(*mu_);
    totalObjs_ += n;
    totalBytes_ += b;
  }
  // Skipped amounts likewise count as done as well as skipped.
  void AddSkipped(int64_t n, int64_t b) override {
    concurrency::MutexLock l(*mu_);
    skippedObjs_ += n;
    skippedBytes_ += b;
    doneObjs_ += n;
    doneBytes_ += b;
  }

  void Reset(Instant now, const std::optional<model::ObjectStats>& stats) override {
    concurrency::MutexLock l(*mu_);
    startedAt_ = now;
    if (!stats) {
      totalBytes_ = doneBytes_ = skippedBytes_ = failedBytes_ = 0;
      totalObjs_ = doneObjs_ = skippedObjs_ = failedObjs_ = 0;
      return;
    }
    const model::ObjectStats& s = *stats;
    totalBytes_ = s.TotalBytes;
    // Done is rebuilt as the sum of every finished outcome: for example 10 done, 2 skipped, 1
    // failed and 3 excluded bytes give 16 done bytes and 5 skipped bytes.
    doneBytes_ = s.DoneBytes + s.SkippedBytes + s.FailedBytes + s.ExcludedBytes;
    skippedBytes_ = s.SkippedBytes + s.ExcludedBytes;
    failedBytes_ = s.FailedBytes;
    totalObjs_ = s.TotalCount;
    doneObjs_ = s.SucceededCount + s.SkippedCount + s.FailedCount + s.ExcludedCount;
    skippedObjs_ = s.SkippedCount + s.ExcludedCount;
    failedObjs_ = s.FailedCount;
  }

  model::ProgressSnapshot Snapshot(Instant now) override {
    concurrency::MutexLock l(*mu_);
    model::ProgressSnapshot snap;
    model::ObjectStats& s = snap.Stats;
    s.TotalCount = totalObjs_;
    // SucceededCount carries the done counter, which also includes skipped and failed objects.
    s.SucceededCount = doneObjs_;
    s.SkippedCount = skippedObjs_;
    s.FailedCount = failedObjs_;
    // Clamped at zero for the case where more is reported done than was planned.
    s.PendingCount = std::max<int64_t>(0, totalObjs_ - doneObjs_);
    s.TotalBytes = totalBytes_;
    s.DoneBytes = doneBytes_;
    s.SkippedBytes = skippedBytes_;
    s.FailedBytes = failedBytes_;
    s.PendingBytes = std::max<int64_t>(0, totalBytes_ - doneBytes_);
    snap.StartedAt = startedAt_;
    snap.ETA = EtaLocked(now);
    return snap;
  }

 private:
  // Projects the time left from the average byte rate since startedAt_: 200 of 1000 bytes in 10 s
  // gives 20 B/s and 40 s left. It is zero when nothing or everything is done or no time has
  // passed, and the caller must hold the mutex.
  Duration EtaLocked(Instant now) const {
    if (doneBytes_ <= 0 || doneBytes_ >= totalBytes_) return Duration(0);
    const double elapsed = static_cast<double>(now.Sub(startedAt_).count()) / 1e9;
    if (elapsed <= 0) return Duration(0);
    const double rate = static_cast<double>(doneBytes_) / elapsed;
    if (rate <= 0) return Duration(0);
    const double left = static_cast<double>(totalBytes_ - doneBytes_) / rate;
    if (left <= 0) return Duration(0);
    const double ns = left * 1e9;
    // A tiny rate can give an estimate beyond the int64 nanosecond range, so it is capped rather
    // than converted.
    if (ns >= 9.2e18) return Duration(std::numeric_limits<int64_t>::max());
    return Duration(static_cast<int64_t>(ns));
  }

  std::shared_ptr<concurrency::Mutex> mu_;
  int64_t totalBytes_ = 0, doneBytes_ = 0, skippedBytes_ = 0, failedBytes_ = 0;
  int64_t totalObjs_ = 0, doneObjs_ = 0, skippedObjs_ = 0, failedObjs_ = 0;
  Instant startedAt_;
};

}  // namespace

std::shared_ptr<Progression> NewTracker(Instant now, std::shared_ptr<concurrency::Mutex> mu) {
  return std::make_shared<tracker>(now, std::move(mu));
}

void UpdateObjectGauges(GaugeSetter& g, const model::ObjectStats& s) {
  const ports::Labels none;
  // Every gauge is unlabelled and takes its count converted to double.
  auto f = [](int64_t v) { return static_cast<double>(v); };
  g.SetGauge("total_bytes", f(s.TotalBytes), none);
  g.SetGauge("done_bytes", f(s.DoneBytes), none);
  g.SetGauge("failed_bytes", f(s.FailedBytes), none);
  g.SetGauge("skipped_bytes", f(s.SkippedBytes), none);
  g.SetGauge("pending_bytes", f(s.PendingBytes), none);
  g.SetGauge("running_bytes", f(s.RunningBytes), none);
  g.SetGauge("excluded_bytes", f(s.ExcludedBytes), none);
  g.SetGauge("total_objects", f(s.TotalCount), none);
  g.SetGauge("done_objects", f(s.SucceededCount), none);
  g.SetGauge("failed_objects", f(s.FailedCount), none);
  g.SetGauge("skipped_objects", f(s.SkippedCount), none);
  g.SetGauge("pending_objects", f(s.PendingCount), none);
  g.SetGauge("running_objects", f(s.RunningCount), none);
  g.SetGauge("excluded_objects", f(s.ExcludedCount), none);
}

// Adapts the port so both overloads publish the same gauge list.
void UpdateObjectGauges(ports::ObservabilityPort& port, const model::ObjectStats& stats) {
  ObservGaugeSetter g(port);
  UpdateObjectGauges(g, stats);
}

}  // namespace velkor::progression
