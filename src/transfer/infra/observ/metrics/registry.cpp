/*
 * Implements the registry and the labelled collector handles. Registry keeps the collectables and
 * the set of claimed metric names under one mutex. Gather snapshots the list, collects outside the
 * lock, drops empty families and sorts, so each exposition has a stable order. Vec<T> wraps a
 * prometheus-cpp Family in shared State, so copies of a handle reach the same series. With maps
 * label values to a cached child and creates it under the write lock on first use. Construction
 * and lookup errors end the program through Die rather than being returned.
 */
#include "transfer/infra/observ/metrics/registry.hpp"

#include <fmt/format.h>
#include <prometheus/text_serializer.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <shared_mutex>
#include <type_traits>
#include <unordered_map>

#include "platform/quote.hpp"

namespace velkor::metrics {

void Die(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  // abort runs no destructors or exit handlers. The message is therefore written to stderr first.
  std::abort();
}

Error Registry::Register(std::shared_ptr<prometheus::Collectable> collectable,
                         const std::vector<std::string>& names) {
  if (!collectable) return Error::New("collector is required");
  std::lock_guard<std::mutex> l(mu_);
  // Each name is checked against both the registered names and the earlier names of this call, so
  // {"a","a"} fails too. Nothing is merged until every name passes, which makes a failure
  // all-or-nothing.
  std::set<std::string, std::less<>> added;
  for (const std::string& n : names) {
    if (names_.contains(n) || !added.insert(n).second) {
      return Error::New(
          fmt::format("duplicate metrics collector registration attempted: {}", Quote(n)));
    }
  }
  // All names were just shown to be absent, so merge moves every one of them.
  names_.merge(added);
  collectables_.push_back(std::move(collectable));
  return Error();
}

std::vector<prometheus::MetricFamily> Registry::Gather() const {
  std::vector<std::shared_ptr<prometheus::Collectable>> all;
  {
    std::lock_guard<std::mutex> l(mu_);
    // Copying the shared pointers lets Collect run without mu_ held. A slow collector then never
    // blocks Register or another Gather's snapshot.
    all = collectables_;
  }
  std::vector<prometheus::MetricFamily> out;
  for (const auto& c : all) {
    for (auto& f : c->Collect()) {
      // A labelled Vec that has never been used has no series; skipping it keeps its HELP and TYPE
      // lines out of the text.
      if (!f.metric.empty()) out.push_back(std::move(f));
    }
  }
  // Compares the label pairs by name, then by value. Example: {run_id="a"} sorts before
  // {run_id="b"}.
  auto by_labels = [](const prometheus::ClientMetric& a, const prometheus::ClientMetric& b) {
    return std::lexicographical_compare(a.label.begin(), a.label.end(), b.label.begin(),
                                        b.label.end(), [](const auto& x, const auto& y) {
                                          return std::tie(x.name, x.value) <
                                                 std::tie(y.name, y.value);
                                        });
  };
  for (auto& f : out) std::sort(f.metric.begin(), f.metric.end(), by_labels);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

// Each call gathers afresh and serializes with a new serializer.
std::string Registry::Text() const { return prometheus::TextSerializer().Serialize(Gather()); }

namespace detail {

template <class T>
struct Vec<T>::State {
  std::string name;
  std::vector<std::string> label_names;
  std::vector<double> buckets;
  std::shared_ptr<prometheus::Family<T>> family;
  // Set only by the constructor, and only when there are no label names. With returns it directly.
  T* single = nullptr;  // the series of a collector without labels
  mutable std::shared_mutex mu;
  // Keyed by the length-prefixed label values, so no two value lists share
  // a key whatever bytes they hold.
  std::unordered_map<std::string, T*> children;

  // A histogram child needs its own copy of the bucket bounds; counters and gauges take only
  // labels.
  T& Add(const prometheus::Labels& labels) {
    try {
      if constexpr (std::is_same_v<T, prometheus::Histogram>) {
        return family->Add(labels, buckets);
      } else {
        return family->Add(labels);
      }
    } catch (const std::exception& e) {
      // Die never returns, so this branch needs no return value.
      Die(fmt::format("metrics series {}: {}", name, e.what()));
    }
  }
};

template <class T>
Vec<T>::Vec(std::string name, std::string help, std::vector<std::string> label_names,
            std::vector<double> buckets)
    : state_(std::make_shared<State>()) {
  state_->name = name;
  state_->label_names = std::move(label_names);
  state_->buckets = std::move(buckets);
  try {
    // Empty constant labels. The library throws for an invalid metric name, which here ends the
    // program.
    state_->family = std::make_shared<prometheus::Family<T>>(name, help, prometheus::Labels{});
  } catch (const std::exception& e) {
    Die(fmt::format("metrics collector {}: {}", name, e.what()));
  }
  // The series of an unlabelled collector is created eagerly at zero, so it appears from the first
  // scrape.
  if (state_->label_names.empty()) state_->single = &state_->Add({});
}

template <class T>
T& Vec<T>::With(std::initializer_list<std::string_view> values) const {
  State& s = *state_;
  // Checked before the single shortcut, so calling Single on a labelled Vec also dies. Example:
  // With({run_id}) on velkor_run_stage passes 1 value for 2 labels.
  if (values.size() != s.label_names.size()) {
    Die(fmt::format("metrics series {}: {} label values for {} labels", s.name, values.size(),
                    s.label_names.size()));
  }
  if (s.single != nullptr) return *s.single;
  // Each value is preceded by its 4-byte length in native byte order. Example: ["ab","c"] and
  // ["a","bc"] would both concatenate to "abc", but here they differ in their prefixes (2, 1
  // versus 1, 2).
  std::string key;
  for (std::string_view v : values) {
    const auto n = static_cast<uint32_t>(v.size());
    key.append(reinterpret_cast<const char*>(&n), sizeof n);
    key.append(v);
  }
  {
    std::shared_lock<std::shared_mutex> l(s.mu);
    // Fast path: an existing series needs only the shared lock.
    if (auto it = s.children.find(key); it != s.children.end()) return *it->second;
  }
  std::unique_lock<std::shared_mutex> l(s.mu);
  // Another thread may have inserted the same key between the two locks, so the lookup is repeated
  // under the exclusive lock.
  if (auto it = s.children.find(key); it != s.children.end()) return *it->second;
  prometheus::Labels labels;
  size_t i = 0;
  // Values are paired with label names by position.
  for (std::string_view v : values) labels.emplace(s.label_names[i++], std::string(v));
  T& child = s.Add(labels);
  // The Family owns the child and series are never removed, so the stored pointer stays valid as
  // long as state_ does.
  s.children.emplace(std::move(key), &child);
  return child;
}

template <class T>
Error Vec<T>::Register(Registry& registry) const {
  // The registry holds the shared family, which keeps it alive even after every handle is gone.
  return registry.Register(state_->family, {state_->name});
}

// Explicit instantiation lets the template bodies stay in this file; only these three metric types
// can be used.
template class Vec<prometheus::Counter>;
template class Vec<prometheus::Gauge>;
template class Vec<prometheus::Histogram>;

}  // namespace detail
}  // namespace velkor::metrics
