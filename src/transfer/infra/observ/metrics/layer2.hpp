// The per-run collectors: series labelled with the run id, so one scrape tells
// which run a figure belongs to. The metrics adapter owns one Layer2 and
// writes into it under its short metric names; nothing else reaches these
// collectors.
//
// Thread-safety: the collectors are safe for concurrent use. SetStage writes
// five series one after another, so a concurrent scrape may briefly see two
// stages (or none) at 1.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "transfer/infra/observ/metrics/registry.hpp"

namespace velkor::metrics {

// The run stages, in the order their series are written.
inline constexpr std::array<std::string_view, 5> Stages = {"planning", "transferring", "verifying",
                                                           "completed", "failed"};

struct RunCollectors {
  GaugeVec Info;
  GaugeVec StartedTimestamp;
  GaugeVec CompletedTimestamp;
  GaugeVec Stage;
  GaugeVec ObjectsTotal;
  GaugeVec ObjectsCompleted;
  GaugeVec ObjectsFailed;
  GaugeVec ObjectsSkipped;
  GaugeVec BytesTotal;
  GaugeVec BytesTransferred;
  GaugeVec BytesVerified;

  // Sets the run's series of `stage` to 1 and its other stages to 0; a stage
  // not in Stages leaves all five at 0 and creates no series for it.
  void SetStage(const std::string& run_id, const std::string& stage) const;
};

struct TransferCollectors {
  CounterVec TransferBytesTotal;
  HistogramVec S3RequestSeconds;
};

struct VerifyCollectors {
  GaugeVec DurationSeconds;
  GaugeVec ObjectsVerified;
};

struct PipelineCollectors {
  GaugeVec PlanCreatedTimestamp;
};

struct Layer2 {
  RunCollectors Run;
  TransferCollectors Transfer;
  VerifyCollectors Verify;
  PipelineCollectors Pipeline;

  // Registers the run set, then transfer, verify and pipeline, each in field
  // order; a registration error stops the program.
  void RegisterAll(Registry& registry) const;
};

// Creates the four sets; nothing is registered yet.
Layer2 NewLayer2();

}  // namespace velkor::metrics
