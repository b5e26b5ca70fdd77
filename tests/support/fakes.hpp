// In-memory fakes of the engine's ports, for unit tests of the engine. Each is
// thread-safe (the engine calls ports from many tasks) and records what it was
// asked, so tests can check calls as well as results. Failures are injected
// per key through the `fail_*` maps.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/context.hpp"
#include "platform/time.hpp"
#include "transfer/domain/ports/endpoint.hpp"
#include "transfer/domain/ports/observability.hpp"
#include "transfer/domain/repositories/repositories.hpp"

namespace velkor::testing {

// A clock the test moves by hand.
class ManualClock {
 public:
  // The default start is the same instant as FakeSource::server_time's default, so a default clock
  // and a default source agree on the time.
  explicit ManualClock(Instant start = Instant::FromUnix(1'700'000'000)) : now_(start) {}
  Instant Now() const {
    // The engine reads the clock from many tasks while the test moves it, so every access takes
    // mu_.
    std::lock_guard<std::mutex> l(mu_);
    return now_;
  }
  void Advance(Duration d) {
    std::lock_guard<std::mutex> l(mu_);
    now_ = now_.Add(d);
  }
  // Replaces the time unconditionally; t may be earlier than the current time, which moves the
  // clock backwards.
  void Set(Instant t) {
    std::lock_guard<std::mutex> l(mu_);
    now_ = t;
  }
  // The returned Clock holds a raw this pointer, so the ManualClock must outlive whatever keeps
  // the Clock.
  Clock AsClock() {
    return [this] { return Now(); };
  }

 private:
  // Mutable so that the const Now can still lock it.
  mutable std::mutex mu_;
  Instant now_;
};

// A sleeper that records every requested delay and returns at once (or the
// context's error when it has ended). With a clock, it also advances it.
class RecordingSleeper {
 public:
  // With a null clock the sleeper only records delays and time does not move.
  explicit RecordingSleeper(ManualClock* clock = nullptr) : clock_(clock) {}
  std::vector<Duration> Delays() const {
    std::lock_guard<std::mutex> l(mu_);
    // Returns a copy, so a test can inspect the delays while other tasks keep sleeping.
    return delays_;
  }
  Sleeper AsSleeper() {
    // Captures this, so the sleeper must outlive every holder of the returned Sleeper.
    return [this](const Context& ctx, Duration d) -> Error {
      {
        std::lock_guard<std::mutex> l(mu_);
        delays_.push_back(d);
      }
      // Code that sleeps and then reads the clock sees time moved by exactly the delay: a 2 s
      // backoff moves Now() by 2 s. This happens even when the context has already ended.
      if (clock_ != nullptr) clock_->Advance(d);
      return ctx.Err();
    };
  }

 private:
  // Not owned; may be null.
  ManualClock* clock_;
  mutable std::mutex mu_;
  std::vector<Duration> delays_;
};

// An in-memory source. Objects are listed in the order they were added (add
// them in the order the test wants the listing to deliver them).
class FakeSource : public ports::SourcePort {
 public:
  struct Object {
    ports::ObjectHeader Header;
    std::string Content;
    ports::ObjectLockInfo Lock;
  };

  // Content defaults to empty, for tests that only care about listings.
  void Add(ports::ObjectHeader header, std::string content = "");
  void AddObject(const std::string& key, const std::string& content, Instant mtime = Instant());

  Error CheckAccess(const Context& ctx) override;
  Result<ports::ObjectLockInfo> GetObjectLock(const Context& ctx, const std::string& key,
                                              const std::string& version_id) override;
  Error List(const Context& ctx, const ports::ListInput& in,
             Chan<ports::ObjectHeader>& out) override;
  Result<ports::OpenedObject> Open(const Context& ctx, const std::string& key,
                                   std::optional<ports::ByteRange> range) override;
  Result<ports::OpenedObject> OpenVersion(const Context& ctx, const std::string& key,
                                          const std::string& version_id,
                                          std::optional<ports::ByteRange> range) override;
  Result<Instant> ServerTime(const Context& ctx) override;

  // Injected failures.
  Error access_error;
  Error list_error;  // returned after list_fail_after objects
  size_t list_fail_after = 0;
  std::map<std::string, Error> fail_open;  // by key
  // Fixed rather than read from a clock; a test moves it by assigning the field.
  Instant server_time = Instant::FromUnix(1'700'000'000);

  int OpenCount(const std::string& key) const;
  // list_calls_ is atomic, so this reads it without taking mu_.
  int ListCalls() const { return list_calls_.load(); }

 private:
  Result<ports::OpenedObject> OpenLocked(const std::string& key, const std::string& version_id,
                                         std::optional<ports::ByteRange> range);
  mutable std::mutex mu_;
  std::vector<Object> objects_;
  std::map<std::string, int> opens_;
  // Kept apart from mu_'s data as an atomic, so counting list calls needs no lock.
  std::atomic<int> list_calls_{0};
};

// An in-memory destination with versioning optional. Each put makes a new
// version; sidecars are stored as ordinary objects.
class FakeSink : public ports::SinkPort {
 public:
  struct Version {
    ports::ObjectHeader Header;
    std::string Content;
    std::string RetentionMode;
    Instant RetainUntil;
    std::string LegalHold;
  };
  // Parts is a std::map, so it iterates in ascending part number whatever order the parts were
  // uploaded in.
  struct Upload {
    std::string Key;
    std::map<int32_t, std::string> Parts;  // part number -> content
    bool Aborted = false;
    bool Completed = false;
  };

  // versioning says whether the sink can be versioned, and the live state starts off; SetVersioned
  // turns it on. A FakeSink(true) is therefore unversioned until a test or the engine calls
  // SetVersioned(true).
  explicit FakeSink(bool versioning = false, bool multipart = false)
      : versioning_(versioning), multipart_(multipart) {}

  Error AbortMultipart(const Context& ctx, const std::string& key,
                       const std::string& upload_id) override;
  Result<ports::ObjectHeader> CompleteMultipart(const Context& ctx, const std::string& key,
                                                const std::string& upload_id,
                                                const std::vector<ports::PartETag>& parts) override;
  Result<ports::MultipartUpload> CreateMultipart(const Context& ctx, const std::string& key,
                                                 int64_t size, const ports::StringMap& metadata,
                                                 const ports::StringMap& tags,
                                                 bool overwrite) override;
  bool IsKeySupported(const std::string& key) override;
  // Fixed at construction by the multipart argument.
  bool IsMultipartSupported() override { return multipart_; }
  Result<bool> IsObjectLockEnabled(const Context& ctx) override;
  // Object lock support follows versioning support, so a non-versioning sink reports neither.
  bool IsObjectLockSupported() override { return versioning_; }
  bool IsVersioningSupported() override { return versioning_; }
  Result<std::map<int32_t, std::string>> ListParts(const Context& ctx, const std::string& key,
                                                   const std::string& upload_id,
                                                   int max_parts) override;
  Result<std::vector<ports::ObjectHeader>> ListVersions(const Context& ctx,
                                                        const std::string& key) override;
  Result<ports::ObjectHeader> Put(const Context& ctx, const std::string& key, Reader& content,
                                  int64_t size, const ports::StringMap& metadata,
                                  const ports::StringMap& tags, bool overwrite) override;
  Result<ports::ObjectHeader> PutDeleteMarker(const Context& ctx, const std::string& key) override;
  Error PutVersionTags(const Context& ctx, const std::string& key, const std::string& version_id,
                       const ports::StringMap& tags) override;
  Error SetLegalHold(const Context& ctx, const std::string& key, const std::string& version_id,
                     const std::string& status) override;
  Error SetRetention(const Context& ctx, const std::string& key, const std::string& version_id,
                     const std::string& mode, Instant retain_until) override;
  // Stores into an atomic, so it needs no mutex and can run alongside calls that hold mu_.
  void SetVersioned(bool versioned) override { versioned_ = versioned; }
  Result<std::optional<ports::ObjectHeader>> Stat(const Context& ctx,
                                                  const std::string& key) override;
  Result<std::optional<ports::ObjectHeader>> StatVersion(const Context& ctx, const std::string& key,
                                                         const std::string& version_id) override;
  Result<std::string> UploadPart(const Context& ctx, const std::string& key,
                                 const std::string& upload_id, int32_t part_number, Reader& content,
                                 int64_t size) override;
  Error WriteChecksum(const Context& ctx, const std::string& key, const std::string& md5) override;
  Error WriteVersionedChecksum(const Context& ctx, const std::string& key,
                               const std::string& version_id, const std::string& md5) override;

  // Test access.
  std::optional<std::string> Content(const std::string& key) const;  // latest, not a marker
  std::vector<Version> Versions(const std::string& key) const;       // oldest first
  std::optional<Upload> GetUpload(const std::string& upload_id) const;
  std::vector<std::string> Keys() const;  // keys whose latest version is not a marker
  // Reads the atomic without mu_, so the value can change right after it is read.
  bool Versioned() const { return versioned_; }
  int PutCount() const;
  // How often ListVersions was asked about `key`.
  int ListVersionsCount(const std::string& key) const;

  // Injected behaviour.
  std::map<std::string, Error> fail_put;       // by key (Put and CompleteMultipart)
  std::map<std::string, int> fail_put_times;   // fail this many times, then succeed
  std::map<std::string, Error> fail_checksum;  // by object key
  std::set<std::string> unsupported_keys;
  bool object_lock_enabled = false;
  Error stat_error;

 private:
  Result<ports::ObjectHeader> StoreLocked(const std::string& key, std::string content,
                                          const ports::StringMap& metadata, bool overwrite);
  Error InjectedPutFailureLocked(const std::string& key);
  Version* FindVersionLocked(const std::string& key, const std::string& version_id);

  // Const, and so readable without mu_; unlike versioned_, these never change.
  const bool versioning_;
  const bool multipart_;
  // Kept separate from versioning_, so the sink's state can change while its capabilities stay
  // fixed.
  std::atomic<bool> versioned_{false};
  // Guards every non-atomic member below, including the counters.
  mutable std::mutex mu_;
  // One vector of versions per key, held in a std::map, so keys iterate in sorted order.
  std::map<std::string, std::vector<Version>> objects_;
  std::map<std::string, Upload> uploads_;
  int next_version_ = 0;
  int next_upload_ = 0;
  int puts_ = 0;
  std::map<std::string, int> list_versions_calls_;
};

// Records every metric and event.
class FakeObservability : public ports::ObservabilityPort {
 public:
  // One recorded metric call, holding its name, amount and labels.
  struct Metric {
    std::string Name;
    double Value;
    ports::Labels Labels;
  };

  void IncCounter(const std::string& name, const ports::Labels& labels) override;
  Error LogEvent(const std::string& run_id, const ports::Payload& payload) override;
  void ObserveHistogram(const std::string& name, double value,
                        const ports::Labels& labels) override;
  void SetGauge(const std::string& name, double value, const ports::Labels& labels) override;

  std::vector<ports::Payload> Events() const;
  // Events whose "type" is `type`.
  std::vector<ports::Payload> EventsOfType(const std::string& type) const;
  // Sum of counter increments for `name` (amounts from the "value" label).
  double CounterTotal(const std::string& name) const;
  std::vector<Metric> Counters() const;
  std::vector<Metric> Gauges() const;
  std::vector<Metric> Histograms() const;
  // Last value set for a gauge with exactly these labels.
  std::optional<double> Gauge(const std::string& name, const ports::Labels& labels = {}) const;

 private:
  // One mutex guards the events and all three metric lists, so readers get a consistent copy.
  mutable std::mutex mu_;
  std::vector<ports::Payload> events_;
  std::vector<Metric> counters_, gauges_, histograms_;
};

// An in-memory run-state store with the same contracts as the real one:
// rows keyed by (run, key, version id), the documented orders and the
// allow-listed UpdateObject columns.
class FakeTaskRepository : public repositories::TaskRepository, public repositories::RunRepository {
 public:
  // Mirrors one stored task row; Status has no default, so set it when building rows by hand.
  struct Row {
    std::string RunID, Key, VersionID;
    model::TaskStatus Status;
    int64_t Size = 0;
    std::string ETag;
    Instant ModTime;
    std::string Metadata;
    std::string StorageClass;
    int64_t Attempt = 0;
    std::string Error;
    Instant StartedAt, FinishedAt;
    bool IsLatest = true, IsDeleteMarker = false;  // the store creates rows as latest
    std::string UploadID;
    int64_t PartSize = 0;
    // nullopt means never verified, which is distinct from a verified row holding an empty string.
    std::optional<std::string> Verified;
    std::string DstVersionID;
    std::string RetentionMode;
    Instant RetentionUntil;
    std::string LegalHold;
    int64_t JobNumber = 0;
    bool Overwrite = false;
  };
  // Status has no default value; LastJobNumber starts at 0.
  struct Run {
    std::string Src, Dst;
    model::RunStatus Status;
    Instant StartedAt, FinishedAt;
    int64_t LastJobNumber = 0;
  };
  // A copy of the arguments of one UpdateObject call, as Updates returns them.
  struct Update {
    std::string Key, VersionID;
    model::TaskStatus Status;
    model::Fields Fields;
  };

  // Passing a ManualClock's AsClock() gives the repository the test's hand-moved time; the
  // ManualClock must then outlive the repository.
  explicit FakeTaskRepository(Clock clock = SystemClock()) : clock_(std::move(clock)) {}

  // TaskState
  Result<std::optional<model::UploadState>> LoadUploadState(const std::string& run_id,
                                                            const std::string& key,
                                                            const std::string& version_id) override;
  Error SaveUploadState(const std::string& run_id, const std::string& key,
                        const std::string& version_id, const std::string& upload_id,
                        int64_t part_size) override;
  Error UpdateObject(const std::string& run_id, const std::string& key,
                     const std::string& version_id, const model::TaskStatus& status,
                     const model::Fields& fields) override;
  // BaselineLookup
  Result<std::optional<repositories::PreviousObject>> PreviousObject(
      const std::string& run_id, const std::string& key, const std::string& version_id) override;
  // TaskRepository
  Error AllCompletedTasks(const std::string& run_id, const repositories::ResumeTaskFn& fn) override;
  Error AllCompletedTasksByJob(const std::string& run_id, int64_t job,
                               const repositories::ResumeTaskFn& fn) override;
  Error DeleteRunObjects(const std::string& run_id) override;
  Result<std::vector<std::string>> Errors(const std::string& run_id) override;
  Result<bool> HasCaseConflict(const std::string& run_id, const std::string& key) override;
  Result<model::KeyHistoryStats> KeyHistoryStats(const std::string& run_id) override;
  Result<model::KeyHistoryStats> KeyHistoryStatsByJob(const std::string& run_id,
                                                      int64_t job) override;
  Result<std::optional<repositories::ResumeTask>> NextResumeTask(
      const std::string& run_id, const std::string& key,
      const std::optional<repositories::ResumeCursor>& cursor) override;
  Result<model::ObjectLockStats> ObjectLockStats(const std::string& run_id) override;
  Result<model::ObjectLockStats> ObjectLockStatsByJob(const std::string& run_id,
                                                      int64_t job) override;
  Result<model::ObjectStats> ObjectStats(const std::string& run_id) override;
  Result<model::ObjectStats> ObjectStatsByJob(const std::string& run_id, int64_t job) override;
  Result<model::SkippedStats> ObjectStatsSkipped(const std::string& run_id) override;
  Result<std::vector<std::string>> PartialHistoryKeys(const std::string& run_id) override;
  Result<std::vector<std::string>> Pending(const std::string& run_id) override;
  Result<int64_t> ResumeTaskCount(const std::string& run_id) override;
  Error ResumeTaskKeys(const std::string& run_id, const repositories::KeyFn& fn) override;
  Error ResumeTasks(const std::string& run_id, const repositories::ResumeTaskFn& fn) override;
  Result<std::vector<repositories::StorageClassCount>> StorageClassCounts(
      const std::string& run_id) override;
  Error UnverifiedCompletedTasks(const std::string& run_id,
                                 const repositories::ResumeTaskFn& fn) override;
  Error UnverifiedCompletedTasksByJob(const std::string& run_id, int64_t job,
                                      const repositories::ResumeTaskFn& fn) override;
  Result<model::VerifyStats> VerifyStats(const std::string& run_id) override;
  Result<model::VerifyStats> VerifyStatsByJob(const std::string& run_id, int64_t job) override;
  // RunRepository
  Result<int64_t> AllocateJobNumber(const std::string& run_id) override;
  Error Finish(const std::string& run_id, const model::RunStatus& status) override;
  Result<std::optional<std::string>> LatestCompletedRun(const std::string& src,
                                                        const std::string& dst) override;
  Result<int64_t> LatestJobNumber(const std::string& run_id) override;
  Result<std::optional<repositories::LatestRunResult>> LatestRun(const std::string& src,
                                                                 const std::string& dst) override;
  Result<std::optional<repositories::RunInfoResult>> RunInfo(const std::string& run_id) override;
  Error Start(const std::string& run_id, const std::string& src, const std::string& dst) override;
  Result<repositories::RunStatusResult> Status(const std::string& run_id) override;

  // Test access.
  std::optional<Row> GetRow(const std::string& run_id, const std::string& key,
                            const std::string& version_id = "null") const;
  std::vector<Row> Rows(const std::string& run_id) const;  // by key, version id
  std::vector<Update> Updates() const;                     // every UpdateObject, in order
  std::optional<Run> GetRun(const std::string& run_id) const;

  // Injected failures: UpdateObject of these keys fails with the error.
  std::map<std::string, Error> fail_update;

 private:
  using RowKey = std::tuple<std::string, std::string, std::string>;
  // Returns rows by value, so the result is a snapshot that stays valid after mu_ is released.
  template <class Pred>
  std::vector<Row> SelectLocked(const std::string& run_id, Pred pred) const;
  // Works on a vector of copied rows, such as SelectLocked returns, rather than on rows_ itself.
  Error IterateUnlocked(const std::vector<Row>& rows, const repositories::ResumeTaskFn& fn) const;
  // The optional job lets one helper back both the whole-run call and its ByJob variant.
  Error IterateCompleted(const std::string& run_id, std::optional<int64_t> job,
                         bool unverified_only, const repositories::ResumeTaskFn& fn);
  model::KeyHistoryStats HistoryLocked(const std::string& run_id, std::optional<int64_t> job) const;
  model::ObjectLockStats LockStatsLocked(const std::string& run_id,
                                         std::optional<int64_t> job) const;
  model::ObjectStats StatsLocked(const std::string& run_id, std::optional<int64_t> job) const;
  model::VerifyStats VerifyLocked(const std::string& run_id, std::optional<int64_t> job) const;

  // Owned copy of the clock given to the constructor.
  Clock clock_;
  mutable std::mutex mu_;
  // The tuple key sorts by run, then key, then version id, which gives Rows its order directly.
  std::map<RowKey, Row> rows_;
  // runs_ sorts run ids alphabetically, so any other order of runs has to come from run_order_.
  std::map<std::string, Run> runs_;
  std::vector<std::string> run_order_;
  // Appended in call order and never sorted, so Updates can return the calls in sequence.
  std::vector<Update> updates_;
};

// A ResumeTask from a stored row.
repositories::ResumeTask ToResumeTask(const FakeTaskRepository::Row& row);

}  // namespace velkor::testing
