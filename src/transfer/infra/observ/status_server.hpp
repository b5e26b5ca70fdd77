// The status and metrics HTTP server a run serves beside its work: "/metrics"
// (the metrics adapter's registry as Prometheus text) and "/status" (the
// run's status as JSON). After the run it keeps serving for a drain time so a
// scraper can collect the final figures, then shuts down.
//
// The command handler owns it: Start before the run, NotifyDone after it.
// Thread-safety: requests are served on the server's own threads; Start and
// NotifyDone are called from the command's thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/time.hpp"
#include "transfer/application/dto/status_dto.hpp"
#include "transfer/infra/observ/metrics.hpp"

namespace httplib {
class Server;
}

namespace velkor::observ {

// Builds the "/status" body.
using StatusProvider = std::function<Result<dto::RunStatusDTO>(const Context&)>;

class StatusServer {
 public:
  StatusServer(std::string addr, Duration drain_timeout, std::shared_ptr<Metrics> metrics,
               StatusProvider provider, Sleeper sleeper);
  StatusServer(const StatusServer&) = delete;
  StatusServer& operator=(const StatusServer&) = delete;
  // Stops serving and joins the server's threads.
  ~StatusServer();

  // Starts serving at the address (nothing when it is empty); serving also
  // stops when `ctx` ends. Fails when the address cannot be listened on.
  Error Start(const Context& ctx);
  // Waits the drain time-out, then shuts the server down, giving running
  // requests up to 5 seconds. Returns at once when nothing is served.
  void NotifyDone();

 private:
  void Shutdown();

  std::string addr_;
  Duration drainTimeout_;
  std::shared_ptr<Metrics> metrics_;
  StatusProvider provider_;
  std::unique_ptr<httplib::Server> server_;  // absent until Start succeeds
  Sleeper sleep_;

  std::mutex mu_;
  std::condition_variable_any cv_;
  bool served_ = false;   // the serving thread has returned
  bool closing_ = false;  // NotifyDone or the destructor took over
  bool drained_ = false;
  std::thread serve_;
  std::thread watch_;
};

// A drain time-out of zero or less becomes 15 seconds. `sleeper` waits out the
// drain (the real clock when empty).
std::shared_ptr<StatusServer> NewStatusServer(std::string addr, Duration drain_timeout,
                                              std::shared_ptr<Metrics> metrics,
                                              StatusProvider provider, Sleeper sleeper = nullptr);

}  // namespace velkor::observ
