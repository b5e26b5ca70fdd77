/*
 * Routes the observability port's named counter, histogram and gauge calls to fixed metric
 * collectors that all live in one registry, and passes events on to a logger. The constructor
 * builds every collector and registers it, registers the process collector and the layer2_ set,
 * and creates series that must read 0 from the start. Every routing method is a chain of name
 * comparisons; a name that matches nothing is ignored without an error. Some calls also update
 * atomic counters kept beside the series: retry counts by direction, verify outcomes and verified
 * bytes.
 */
#include "transfer/infra/observ/metrics.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "transfer/infra/observ/metrics/process_collector.hpp"

namespace velkor::observ {
namespace {

using metrics::CounterVec;
using metrics::GaugeVec;
using metrics::HistogramVec;
using namespace std::string_view_literals;

// This is a function-local static, so Get can return a reference for a missing key without
// pointing at a temporary.
const std::string& Empty() {
  static const std::string e;
  return e;
}

// The caller's label, or the empty text.
const std::string& Get(const ports::Labels& labels, const std::string& key) {
  auto it = labels.find(key);
  return it == labels.end() ? Empty() : it->second;
}

// The caller's label, or `fallback` when the key is missing.
std::string_view GetOr(const ports::Labels& labels, const std::string& key,
                       std::string_view fallback) {
  auto it = labels.find(key);
  return it == labels.end() ? fallback : std::string_view(it->second);
}

// The amount in the label "value" (decimal text), else 1.
double Amount(const ports::Labels& labels) {
  auto it = labels.find("value");
  if (it == labels.end()) return 1;
  std::string_view s = it->second;
  // from_chars does not accept a leading '+', so one is stripped here. "+-3" keeps its '+' so that
  // it fails to parse instead of turning into -3.
  if (s.starts_with('+') && !s.starts_with("+-")) s.remove_prefix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A parse error, trailing text such as "3x", or an empty value all give 1, the same as no
  // "value" label. A parseable negative such as "-2" is returned as is and is dropped later by
  // IncCounter.
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return 1;
  return v;
}

// Truncates toward zero; out-of-range values saturate and NaN gives 0 rather
// than undefined behaviour.
int64_t Truncate(double v) {
  if (std::isnan(v)) return 0;
  constexpr double kMax = 9223372036854775807.0;  // rounds to 2^63
  // kMax equals 2^63, which int64_t cannot hold, so it and everything above it must be caught
  // before the cast. -kMax is exactly the minimum, so the lower bound needs no such margin.
  if (v >= kMax) return std::numeric_limits<int64_t>::max();
  if (v <= -kMax) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// Adds a non-negative amount, stopping at the largest value instead of
// wrapping to a negative count.
void AddSaturating(std::atomic<int64_t>& counter, int64_t amount) {
  // compare_exchange_weak reloads cur when another thread changed the counter, and the clamp is
  // then recomputed on the new value. The clamp test assumes amount is not negative, which holds
  // for callers because IncCounter drops negative amounts. For example, cur = max - 1 with amount
  // 5 gives max.
  int64_t cur = counter.load();
  int64_t next;
  do {
    next = cur > std::numeric_limits<int64_t>::max() - amount ? std::numeric_limits<int64_t>::max()
                                                              : cur + amount;
  } while (!counter.compare_exchange_weak(cur, next));
}

// Each bucket is the previous one times factor, so rounding error builds up along the list.
// Exponential(0.01, 2, 15) runs from 0.01 to 0.01 * 2^14 = 163.84 seconds.
std::vector<double> Exponential(double start, double factor, int count) {
  std::vector<double> b;
  for (int i = 0; i < count; ++i, start *= factor) b.push_back(start);
  return b;
}

// Each bucket is computed from start rather than by adding width repeatedly. Linear(1, 1, 10)
// gives 1 through 10, one bucket for each attempt count.
std::vector<double> Linear(double start, double width, int count) {
  std::vector<double> b;
  for (int i = 0; i < count; ++i) b.push_back(start + width * i);
  return b;
}

// These are the only states that SetGauge accepts before "_objects" or "_bytes". The constructor
// also creates one series per state in each of the two state gauges.
const std::vector<std::string> kStates = {"total",   "done",    "failed",  "skipped",
                                          "pending", "running", "excluded"};

}  // namespace

// Each label list fixes how many values, and in what order, every later With call on that
// collector must pass. "requests", for example, takes op and then code.
Metrics::Metrics(std::shared_ptr<Logger> logger)
    : objectsTotal_("velkor_objects_total", "Objects processed by status", {"status"}),
      bytesTotal_("velkor_bytes_total", "Bytes processed by direction", {"dir"}),
      requestsTotal_("velkor_requests_total", "S3 requests by operation and status code",
                     {"op", "code"}),
      partLatency_("velkor_part_latency_seconds", "Latency for multipart operations", {"op"},
                   {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10}),
      eta_("velkor_eta_seconds", "Estimated time to completion for active run", {}),
      objects_("velkor_objects", "Object count by state", {"state"}),
      bytes_("velkor_bytes", "Byte count by state", {"state"}),
      warnings_("velkor_warnings", "Warning counts by reason", {"reason"}),
      taskDuration_("velkor_task_duration_seconds", "Per-object transfer duration", {},
                    Exponential(0.01, 2, 15)),
      objectSize_("velkor_object_size_bytes", "Distribution of object sizes at plan time", {},
                  Exponential(1, 4, 20)),
      throughputBPS_("velkor_throughput_bytes_per_second",
                     "Current transfer throughput in bytes per second", {}),
      duration_("velkor_duration_seconds", "Duration in seconds by phase", {"phase"}),
      activeWorkers_("velkor_active_workers", "Number of configured parallel workers", {}),
      bufferCapacity_("velkor_buffer_capacity",
                      "Copy queue buffer capacity (parallel * buffer_multiplier)", {}),
      uploadType_("velkor_upload_type_total", "Upload type distribution (single vs multipart)",
                  {"type"}),
      multipartSessions_("velkor_multipart_sessions_total", "Multipart sessions by action",
                         {"action"}),
      multipartParts_("velkor_multipart_parts_total", "Multipart parts by action", {"action"}),
      multipartPartsHistogram_("velkor_multipart_parts_per_object",
                               "Distribution of multipart part counts per object", {},
                               Exponential(1, 2, 14)),
      taskAttempts_("velkor_task_attempts", "Distribution of task attempt counts", {},
                    Linear(1, 1, 10)),
      sourceListRetries_("velkor_source_list_retries_total", "Source listing retry attempts", {}),
      partialUploadWastedBytes_("velkor_partial_upload_wasted_bytes_total",
                                "Bytes sent but lost due to failed uploads", {}),
      retriesTotalVec_("velkor_retries_total",
                       "Task/part retry attempts by direction (read or write)", {"dir"}),
      configRPS_("velkor_config_rps", "Configured requests per second limit (0 = unlimited)", {}),
      configReadBPS_("velkor_config_read_bps",
                     "Configured read bytes per second limit (0 = unlimited)", {}),
      configInflight_("velkor_config_max_inflight",
                      "Configured max inflight uploads (0 = unlimited)", {}),
      configMaxRetries_("velkor_config_max_retries",
                        "Configured max retries per task (0 = no retries)", {}),
      configRetryBaseDelay_("velkor_config_retry_base_delay_seconds",
                            "Configured base delay between retries in seconds", {}),
      storageClassObjects_("velkor_storage_class_objects", "Object count per storage class",
                           {"class"}),
      storageClassBytes_("velkor_storage_class_bytes", "Byte count per storage class", {"class"}),
      verifyTotal_("velkor_verify_total", "Verification outcomes by result", {"result"}),
      keyIssues_("velkor_key_issues", "Key issue counts by type", {"type"}),
      versionHistoryKeys_("velkor_version_history_keys",
                          "Per-key version history completeness by outcome", {"outcome"}),
      objectLockVersions_("velkor_object_lock_versions", "Object Lock version counts by type",
                          {"type"}),
      layer2_(metrics::NewLayer2()),
      logger_(std::move(logger)) {
  // A collector that is a member but is left out of this list is never registered and so never
  // appears in a scrape.
  const metrics::Collector* own[] = {
      &objectsTotal_,
      &bytesTotal_,
      &requestsTotal_,
      &partLatency_,
      &eta_,
      &objects_,
      &bytes_,
      &warnings_,
      &taskDuration_,
      &objectSize_,
      &throughputBPS_,
      &duration_,
      &activeWorkers_,
      &bufferCapacity_,
      &uploadType_,
      &multipartSessions_,
      &multipartParts_,
      &multipartPartsHistogram_,
      &taskAttempts_,
      &sourceListRetries_,
      &partialUploadWastedBytes_,
      &retriesTotalVec_,
      &configRPS_,
      &configReadBPS_,
      &configInflight_,
      &configMaxRetries_,
      &configRetryBaseDelay_,
      &storageClassObjects_,
      &storageClassBytes_,
      &verifyTotal_,
      &keyIssues_,
      &versionHistoryKeys_,
      &objectLockVersions_,
  };
  for (const metrics::Collector* c : own) {
    // Registration fails on things such as a duplicate metric name. Such a failure is treated as
    // fatal here rather than returned to the caller.
    if (Error err = c->Register(registry_)) metrics::Die(err.Text());
  }
  // There is no language runtime to report beside the process itself.
  if (Error err = metrics::ProcessCollector().Register(registry_)) metrics::Die(err.Text());
  // The layer2_ collectors are registered through their own call and are not listed in own.
  layer2_.RegisterAll(registry_);

  // Series that a scraper should see at 0 before their first use.
  retriesTotalVec_.With({"read"});
  retriesTotalVec_.With({"write"});
  for (auto a : {"created"sv, "resumed"sv, "aborted"sv}) multipartSessions_.With({a});
  for (auto r : {"matched"sv, "mismatched"sv, "error"sv}) verifyTotal_.With({r});
  for (const std::string& s : kStates) {
    objects_.With({s});
    bytes_.With({s});
  }
}

std::shared_ptr<Metrics> NewMetrics(std::shared_ptr<Logger> logger) {
  return std::make_shared<Metrics>(std::move(logger));
}

// Null entries are skipped. A registration failure is fatal, and its text gets the prefix "metrics
// register: ".
void Metrics::MustRegister(const std::vector<const metrics::Collector*>& collectors) {
  for (const metrics::Collector* c : collectors) {
    if (!c) continue;
    if (Error err = c->Register(registry_)) {
      metrics::Die(fmt::format("metrics register: {}", err.Text()));
    }
  }
}

void Metrics::IncCounter(const std::string& name, const ports::Labels& labels) {
  const double amount = Amount(labels);
  // Counters cannot go down, and a non-finite amount would poison the series
  // for good; no caller passes either, so such a call changes nothing.
  if (!(amount >= 0) || std::isinf(amount)) return;
  const std::string_view n = name;
  if (n == "bytes") {
    bytesTotal_.With({Get(labels, "dir")}).Increment(amount);
  } else if (n == "objects") {
    objectsTotal_.With({Get(labels, "status")}).Increment(amount);
  } else if (n == "requests") {
    requestsTotal_.With({Get(labels, "op"), Get(labels, "code")}).Increment(amount);
  } else if (n == "upload_type") {
    uploadType_.With({Get(labels, "type")}).Increment(amount);
  } else if (n == "retries") {
    // A missing "dir" label counts as "write". Any value other than "read", for example "x", goes
    // to the series {"x"} and adds to writeRetriesCount_.
    const std::string_view dir = GetOr(labels, "dir", "write");
    retriesTotalVec_.With({dir}).Increment(amount);
    // Truncate drops fractions from the atomic count: an amount of 2.7 adds 2 there but 2.7 to the
    // series.
    AddSaturating(dir == "read" ? readRetriesCount_ : writeRetriesCount_, Truncate(amount));
  } else if (n == "verify") {
    // A missing result counts as "matched". A result outside the three known names still gets its
    // own series, but no atomic counter changes for it.
    const std::string_view result = GetOr(labels, "result", "matched");
    verifyTotal_.With({result}).Increment(amount);
    if (result == "matched") {
      AddSaturating(verifyMatchedCount_, Truncate(amount));
    } else if (result == "mismatched") {
      AddSaturating(verifyMismatchedCount_, Truncate(amount));
    } else if (result == "error") {
      AddSaturating(verifyErrorCount_, Truncate(amount));
    }
  } else if (n == "multipart_session_created") {
    multipartSessions_.With({"created"}).Increment(amount);
  } else if (n == "multipart_session_resumed") {
    multipartSessions_.With({"resumed"}).Increment(amount);
  } else if (n == "multipart_abort") {
    multipartSessions_.With({"aborted"}).Increment(amount);
  } else if (n == "multipart_part_uploaded") {
    multipartParts_.With({"uploaded"}).Increment(amount);
  } else if (n == "multipart_part_skipped") {
    multipartParts_.With({"skipped"}).Increment(amount);
  } else if (n == "source_list_retry") {
    sourceListRetries_.Single().Increment(amount);
  } else if (n == "partial_upload_wasted_bytes") {
    partialUploadWastedBytes_.Single().Increment(amount);
  } else if (n == "run_transfer_bytes") {
    // A missing run_id or dir label becomes an empty label value, not an error.
    layer2_.Transfer.TransferBytesTotal.With({Get(labels, "run_id"), Get(labels, "dir")})
        .Increment(amount);
  }
}

// The value is passed to the histogram unchecked, and an unknown name changes nothing.
void Metrics::ObserveHistogram(const std::string& name, double value, const ports::Labels& labels) {
  const std::string_view n = name;
  if (n == "object_size") {
    objectSize_.Single().Observe(value);
  } else if (n == "part_latency") {
    partLatency_.With({Get(labels, "op")}).Observe(value);
  } else if (n == "task_attempts") {
    taskAttempts_.Single().Observe(value);
  } else if (n == "task_duration") {
    taskDuration_.Single().Observe(value);
  } else if (n == "multipart_parts") {
    multipartPartsHistogram_.Single().Observe(value);
  } else if (n == "s3_request_duration") {
    layer2_.Transfer.S3RequestSeconds.With({Get(labels, "run_id")}).Observe(value);
  }
}

void Metrics::SetGauge(const std::string& name, double value, const ports::Labels& labels) {
  const std::string_view n = name;
  const metrics::RunCollectors& run = layer2_.Run;
  auto by_run = [&](const GaugeVec& g) { g.With({Get(labels, "run_id")}).Set(value); };
  // "<state>_objects" and "<state>_bytes" of the progress tracker.
  auto by_state = [&](std::string_view suffix, const GaugeVec& g) {
    // The caller checks ends_with first, so the cut is always within the name. For "done_bytes"
    // the state is "done", which sets bytes_{done}. For "storage_class_bytes" the state
    // "storage_class" is not in kStates, so this returns false and the name falls through to its
    // own branch further down.
    std::string_view state = n.substr(0, n.size() - suffix.size());
    for (const std::string& s : kStates) {
      if (s == state) {
        g.With({s}).Set(value);
        return true;
      }
    }
    return false;
  };
  auto storage_class = [&]() -> std::string_view {
    const std::string& c = Get(labels, "class");
    // An empty or missing class becomes "(none)", which keeps objects without a class apart in
    // their own visible series.
    return c.empty() ? "(none)"sv : std::string_view(c);
  };

  if (n == "eta") {
    eta_.Single().Set(value);
  } else if (n == "throughput_bps") {
    throughputBPS_.Single().Set(value);
  } else if (n == "active_workers") {
    activeWorkers_.Single().Set(value);
  } else if (n == "buffer_capacity") {
    bufferCapacity_.Single().Set(value);
  } else if (n == "config_rps") {
    configRPS_.Single().Set(value);
  } else if (n == "config_read_bps") {
    configReadBPS_.Single().Set(value);
  } else if (n == "config_max_inflight") {
    configInflight_.Single().Set(value);
  } else if (n == "config_max_retries") {
    configMaxRetries_.Single().Set(value);
  } else if (n == "config_retry_base_delay") {
    configRetryBaseDelay_.Single().Set(value);
  } else if ((n.ends_with("_bytes") && by_state("_bytes", bytes_)) ||
             (n.ends_with("_objects") && by_state("_objects", objects_))) {
    // set by by_state
  } else if (n == "plan_duration") {
    duration_.With({"plan"}).Set(value);
  } else if (n == "sync_duration") {
    duration_.With({"sync"}).Set(value);
  } else if (n == "elapsed_seconds") {
    duration_.With({"elapsed"}).Set(value);
  } else if (n == "warning_glacier_skipped") {
    warnings_.With({"glacier_skipped"}).Set(value);
  } else if (n == "warning_unsupported_key_skipped") {
    warnings_.With({"unsupported_key_skipped"}).Set(value);
  } else if (n == "case_conflict_objects") {
    keyIssues_.With({"case_conflict"}).Set(value);
  } else if (n == "unsupported_key_objects") {
    keyIssues_.With({"unsupported_key"}).Set(value);
  } else if (n == "storage_class_objects") {
    storageClassObjects_.With({storage_class()}).Set(value);
  } else if (n == "storage_class_bytes") {
    storageClassBytes_.With({storage_class()}).Set(value);
  } else if (n == "version_history_keys") {
    versionHistoryKeys_.With({Get(labels, "outcome")}).Set(value);
  } else if (n == "object_lock_versions") {
    objectLockVersions_.With({Get(labels, "type")}).Set(value);
  } else if (n == "run_info") {
    run.Info.With({Get(labels, "run_id"), Get(labels, "source"), Get(labels, "destination")})
        .Set(value);
  } else if (n == "run_stage") {
    // The stage comes from the "stage" label, and value is not used.
    run.SetStage(Get(labels, "run_id"), Get(labels, "stage"));
  } else if (n == "run_started_timestamp") {
    by_run(run.StartedTimestamp);
  } else if (n == "run_completed_timestamp") {
    by_run(run.CompletedTimestamp);
  } else if (n == "run_objects_total") {
    by_run(run.ObjectsTotal);
  } else if (n == "run_objects_completed") {
    by_run(run.ObjectsCompleted);
  } else if (n == "run_objects_failed") {
    by_run(run.ObjectsFailed);
  } else if (n == "run_objects_skipped") {
    by_run(run.ObjectsSkipped);
  } else if (n == "run_bytes_total") {
    by_run(run.BytesTotal);
  } else if (n == "run_bytes_transferred") {
    by_run(run.BytesTransferred);
  } else if (n == "run_bytes_verified") {
    by_run(run.BytesVerified);
    // A plain store rather than a saturating add, because this gauge already holds the run's
    // running total.
    verifyBytesCount_.store(Truncate(value));
  } else if (n == "run_objects_verified") {
    by_run(layer2_.Verify.ObjectsVerified);
  } else if (n == "verify_duration_seconds") {
    by_run(layer2_.Verify.DurationSeconds);
  } else if (n == "plan_created_timestamp") {
    by_run(layer2_.Pipeline.PlanCreatedTimestamp);
  }
}

Error Metrics::LogEvent(const std::string& run_id, const ports::Payload& payload) {
  // With no logger, or a no-op one, the event counts as written and Append is never called.
  if (!logger_ || logger_->IsNoop()) return Error();
  return logger_->Append(run_id, payload);
}

}  // namespace velkor::observ
