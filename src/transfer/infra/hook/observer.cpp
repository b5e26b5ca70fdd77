/*
 * Wraps an observability port so that counter, gauge and histogram calls pass straight through,
 * while LogEvent also turns "task_finished" and "task_failed" payloads into an "object" HookEvent
 * fired on the hook port. The inner port is always called first, and its error is the only one
 * returned. Either port may be null, and its part is then skipped. The key, version id, byte count
 * and error text are read from the payload only when they have the expected JSON type.
 */
#include "transfer/infra/hook/observer.hpp"

#include <cstdint>
#include <limits>
#include <utility>

#include "platform/context.hpp"

namespace velkor::hook {

namespace {

// The payload's text under `name`, or null.
const std::string* TextField(const ports::Payload& payload, const char* name) {
  // A missing field and a field of another type both give null, so a numeric "key" is treated like
  // an absent one.
  auto it = payload.find(name);
  if (it == payload.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

ObjectHookObserver::ObjectHookObserver(std::shared_ptr<ports::ObservabilityPort> inner,
                                       std::shared_ptr<ports::HookPort> hooks)
    : inner_(std::move(inner)), hooks_(std::move(hooks)) {}

void ObjectHookObserver::IncCounter(const std::string& name, const ports::Labels& labels) {
  if (inner_) inner_->IncCounter(name, labels);
}

void ObjectHookObserver::ObserveHistogram(const std::string& name, double value,
                                          const ports::Labels& labels) {
  if (inner_) inner_->ObserveHistogram(name, value, labels);
}

void ObjectHookObserver::SetGauge(const std::string& name, double value,
                                  const ports::Labels& labels) {
  if (inner_) inner_->SetGauge(name, value, labels);
}

Error ObjectHookObserver::LogEvent(const std::string& run_id, const ports::Payload& payload) {
  Error result = inner_ ? inner_->LogEvent(run_id, payload) : Error();
  // Only a JSON object has fields to read, so arrays, strings and null payloads never fire a hook.
  if (!hooks_ || !payload.is_object()) return result;
  const std::string* type = TextField(payload, "type");
  if (type == nullptr) return result;
  ports::HookEvent event;
  // Only these two types fire a hook; any other type string returns just the inner result.
  if (*type == "task_finished") {
    event.Status = "completed";
  } else if (*type == "task_failed") {
    event.Status = "failed";
  } else {
    return result;
  }
  event.Phase = "object";
  event.RunID = run_id;
  if (const std::string* key = TextField(payload, "key")) event.Key = *key;
  if (const std::string* version = TextField(payload, "version_id")) event.VersionID = *version;
  // A bytes value of 2^63 is unsigned and above int64 max, so Size keeps its default; a negative
  // integer is copied as it is.
  if (auto it = payload.find("bytes"); it != payload.end() && it->is_number_integer()) {
    // Only what fits a signed 64-bit size counts.
    if (it->is_number_unsigned()) {
      uint64_t v = it->get<uint64_t>();
      if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        event.Size = static_cast<int64_t>(v);
      }
    } else {
      event.Size = it->get<int64_t>();
    }
  }
  // An empty error text leaves event.Error unset, so a command hook gets no VELKOR_ERROR.
  if (const std::string* err = TextField(payload, "error"); err != nullptr && !err->empty()) {
    event.Error = Error::New(*err);
  }
  // Under a context that never ends, so the hook runs to its end even while
  // the run is being cancelled.
  (void)hooks_->Fire(Context::Background(), event);
  return result;
}

std::shared_ptr<ObjectHookObserver> NewObjectHookObserver(
    std::shared_ptr<ports::ObservabilityPort> inner, std::shared_ptr<ports::HookPort> hooks) {
  return std::make_shared<ObjectHookObserver>(std::move(inner), std::move(hooks));
}

}  // namespace velkor::hook
