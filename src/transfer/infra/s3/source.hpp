// The S3 source: a bucket with an optional key prefix as a SourcePort. Keys
// handed to the engine are relative to the prefix. The listing streams into
// the caller's queue and survives transient failures by resuming where it
// stopped; when it gives up it returns an ErrList carrying that position.
//
// Ownership: shares the client adapter, the counter and the server clock.
// Thread-safety: configure with the setters before use; afterwards every
// operation may be called from many threads at once.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/s3/adapters.hpp"
#include "transfer/domain/ports/endpoint.hpp"
#include "transfer/domain/ports/observability.hpp"
#include "transfer/infra/s3/client.hpp"
#include "transfer/infra/s3/list_config.hpp"

namespace re2 {
class RE2;
}

namespace velkor::s3 {

// The one metric the source reports ("source_list_retry"); the metrics
// adapter implements it.
class ObservabilityCounter {
 public:
  virtual ~ObservabilityCounter() = default;
  virtual void IncCounter(const std::string& name, const ports::Labels& labels) = 0;
};

// Forwards to an ObservabilityPort.
std::shared_ptr<ObservabilityCounter> NewPortCounter(std::shared_ptr<ports::ObservabilityPort> p);

// The store's clock as seen in its responses' "Date" headers.
class ServerClockReader {
 public:
  virtual ~ServerClockReader() = default;
  // The last date captured; false before any.
  virtual std::pair<Instant, bool> LastServerDate() const = 0;
};

// Reads the dates a DateCapturingTransport captured.
std::shared_ptr<ServerClockReader> NewServerClockReader(
    std::shared_ptr<DateCapturingTransport> transport);

class Source : public ports::SourcePort {
 public:
  Source(std::shared_ptr<platform::s3::S3ClientAdapter> client, std::string bucket,
         std::string prefix);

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

  void SetSkipTags(bool skip) { skip_tags_ = skip; }
  void SetObserv(std::shared_ptr<ObservabilityCounter> observ) { observ_ = std::move(observ); }
  void SetServerClock(std::shared_ptr<ServerClockReader> clock) {
    server_clock_ = std::move(clock);
  }
  void SetListConfig(std::shared_ptr<const ListConfig> cfg) { list_cfg_ = std::move(cfg); }
  // Waits between listing passes (real sleeps when unset).
  void SetSleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }
  // Keys per listing page (0: the store's default).
  void SetListPageSize(int n) { page_size_ = n; }

  // The object name of a relative key.
  std::string ObjectName(const std::string& key) const;
  // The relative key of a listed object name.
  std::string RelativeKey(const std::string& name) const;
  // The object name a relative start-after key stands for ("" for "").
  std::string AbsoluteKey(const std::string& key) const;

 private:
  struct ListState;
  Error ListPass(const Context& ctx, const ports::ListInput& in, bool versioned,
                 const re2::RE2* matcher, Chan<ports::ObjectHeader>& out, ListState& st);
  Result<ports::OpenedObject> OpenObject(const Context& ctx, const std::string& key,
                                         const std::string& version_id, bool versioned,
                                         std::optional<ports::ByteRange> range);

  std::shared_ptr<platform::s3::S3ClientAdapter> client_;
  std::string bucket_;
  std::string prefix_;
  std::shared_ptr<const ListConfig> list_cfg_;
  bool skip_tags_ = false;
  std::shared_ptr<ObservabilityCounter> observ_;
  std::shared_ptr<ServerClockReader> server_clock_;
  Sleeper sleeper_;
  int page_size_ = 0;
};

std::shared_ptr<Source> NewSource(std::shared_ptr<platform::s3::S3ClientAdapter> client,
                                  std::string bucket, std::string prefix);

}  // namespace velkor::s3
