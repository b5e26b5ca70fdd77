// The metrics registry and the labelled collectors registered on it.
//
// A Registry is a list of Prometheus collectables in registration order with
// unique metric names; scraping gathers them, sorted by name, into the text
// exposition. CounterVec, GaugeVec and HistogramVec are handles to one
// labelled metric family: copies share the family, child series are created
// at zero on first use and never removed.
//
// Thread-safety: every method may be called from any thread. A child lookup
// that finds an existing series takes only a shared lock.
#pragma once

#include <prometheus/collectable.h>
#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/metric_family.h>

#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace velkor::metrics {

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Adds a collectable that exposes the metrics `names`; fails when one of
  // them is registered already, and then adds nothing.
  Error Register(std::shared_ptr<prometheus::Collectable> collectable,
                 const std::vector<std::string>& names);
  // Every registered family that has at least one series, sorted by name,
  // its series sorted by label values.
  std::vector<prometheus::MetricFamily> Gather() const;
  // The Prometheus text exposition of Gather().
  std::string Text() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<prometheus::Collectable>> collectables_;
  std::set<std::string, std::less<>> names_;
};

// Something that registers itself on a registry.
class Collector {
 public:
  virtual ~Collector() = default;
  virtual Error Register(Registry& registry) const = 0;
};

// Stops the program with `message` on standard error: the collector set is
// fixed, so a failure to build or register it is a programming error.
[[noreturn]] void Die(std::string_view message);

namespace detail {

template <class T>
class Vec : public Collector {
 public:
  Vec(std::string name, std::string help, std::vector<std::string> label_names,
      std::vector<double> buckets = {});

  // The series with these label values, one per label name in order.
  T& With(std::initializer_list<std::string_view> values) const;
  // The only series of a collector without labels.
  T& Single() const { return With({}); }

  const std::string& Name() const { return state_->name; }
  Error Register(Registry& registry) const override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace detail

using CounterVec = detail::Vec<prometheus::Counter>;
using GaugeVec = detail::Vec<prometheus::Gauge>;
using HistogramVec = detail::Vec<prometheus::Histogram>;

}  // namespace velkor::metrics
