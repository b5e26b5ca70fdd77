/*
 * Builds the per-run collector set (metric names, help texts, label lists and bucket bounds) and
 * registers it on a registry. NewLayer2 only constructs the four groups of labelled families;
 * because every one of them has at least a run_id label, no series exists until a writer calls
 * With, and Gather leaves such empty families out of a scrape. RegisterAll then adds each family
 * under its name, and SetStage is the one helper that writes several series at once to mark the
 * active stage.
 */
#include "transfer/infra/observ/metrics/layer2.hpp"

#include <vector>

namespace velkor::metrics {
namespace {

// Upper bounds, in seconds, of the S3 request histogram.
const std::vector<double>& latencyBuckets() {
  // A function-local static, built once on first call. The HistogramVec takes its buckets by
  // value, so each histogram keeps its own copy. A 0.3 s request is counted in the 0.5 bucket and
  // every larger one; anything above 60 s lands only in the implicit +Inf bucket.
  static const std::vector<double> b = {0.01, 0.1, 0.5, 1, 5, 10, 30, 60};
  return b;
}

// Gauges built here take exactly one label value, so their With calls must pass just the run id;
// passing a different number of values ends the program.
GaugeVec RunGauge(std::string name, std::string help) {
  return GaugeVec(std::move(name), std::move(help), {"run_id"});
}

}  // namespace

void RunCollectors::SetStage(const std::string& run_id, const std::string& stage) const {
  // Example: stage "verifying" writes planning=0, transferring=0, verifying=1, completed=0,
  // failed=0 for this run id. The first call for a run id creates all five series. Series of other
  // run ids are left untouched.
  for (std::string_view s : Stages) Stage.With({run_id, s}).Set(s == stage ? 1 : 0);
}

Layer2 NewLayer2() {
  // Designated initializers must follow the member declaration order in layer2.hpp. A name the
  // library rejects ends the program inside the Vec constructor.
  return Layer2{
      .Run =
          {
              .Info = GaugeVec("velkor_run_info",
                               "Static run metadata; always 1 while the run is active",
                               {"run_id", "source", "destination"}),
              .StartedTimestamp =
                  RunGauge("velkor_run_started_timestamp", "Unix timestamp when the run started"),
              .CompletedTimestamp = RunGauge("velkor_run_completed_timestamp",
                                             "Unix timestamp when the run finished"),
              .Stage = GaugeVec("velkor_run_stage",
                                "Current run stage; value 1 for the active stage, 0 otherwise",
                                {"run_id", "stage"}),
              .ObjectsTotal =
                  RunGauge("velkor_run_objects_total", "Total planned objects for the run"),
              .ObjectsCompleted = RunGauge("velkor_run_objects_completed",
                                           "Objects completed (transferred or skipped)"),
              .ObjectsFailed =
                  RunGauge("velkor_run_objects_failed", "Objects that failed during transfer"),
              .ObjectsSkipped = RunGauge("velkor_run_objects_skipped",
                                         "Objects skipped (already exist or excluded)"),
              .BytesTotal = RunGauge("velkor_run_bytes_total", "Total planned bytes for the run"),
              .BytesTransferred =
                  RunGauge("velkor_run_bytes_transferred", "Bytes transferred so far"),
              .BytesVerified = RunGauge("velkor_run_bytes_verified",
                                        "Bytes verified during post-transfer check"),
          },
      .Transfer =
          {
              .TransferBytesTotal = CounterVec(
                  "velkor_run_transfer_bytes_total",
                  "Cumulative bytes transferred; use rate() for throughput", {"run_id", "dir"}),
              .S3RequestSeconds = HistogramVec("velkor_s3_request_seconds",
                                               "Duration of individual S3 API requests", {"run_id"},
                                               latencyBuckets()),
          },
      .Verify =
          {
              .DurationSeconds =
                  RunGauge("velkor_verify_duration_seconds",
                           "Wall-clock duration of the verification phase in seconds"),
              .ObjectsVerified =
                  RunGauge("velkor_run_objects_verified",
                           "Total objects verified so far (matched + mismatched + errors)"),
          },
      .Pipeline =
          {
              .PlanCreatedTimestamp = RunGauge("velkor_plan_created_timestamp",
                                               "Unix timestamp when the plan was created"),
          },
  };
}

void Layer2::RegisterAll(Registry& registry) const {
  // This array fixes the registration order. A field added to Layer2 is only exported if it is
  // also listed here.
  const Collector* all[] = {
      &Run.Info,
      &Run.StartedTimestamp,
      &Run.CompletedTimestamp,
      &Run.Stage,
      &Run.ObjectsTotal,
      &Run.ObjectsCompleted,
      &Run.ObjectsFailed,
      &Run.ObjectsSkipped,
      &Run.BytesTotal,
      &Run.BytesTransferred,
      &Run.BytesVerified,
      &Transfer.TransferBytesTotal,
      &Transfer.S3RequestSeconds,
      &Verify.DurationSeconds,
      &Verify.ObjectsVerified,
      &Pipeline.PlanCreatedTimestamp,
  };
  for (const Collector* c : all) {
    // Register refuses a name that is already taken. Calling RegisterAll twice on one registry, or
    // any clash with another collector's name, therefore ends the program.
    if (Error err = c->Register(registry)) Die(err.Text());
  }
}

}  // namespace velkor::metrics
