/*
 * Runs the optional HTTP endpoint that serves the registry's text exposition at /metrics and the
 * run status as JSON at /status. Start binds synchronously, so a bad address or a busy port
 * reaches the caller. It then serves on one thread and watches the context on another. NotifyDone,
 * the watcher and the destructor coordinate through closing_, served_ and drained_, guarded by mu_
 * and signalled on cv_. NotifyDone keeps serving for the drain timeout, then stops the server.
 */
#include "transfer/infra/observ/status_server.hpp"

#include <fmt/format.h>
#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/json.hpp"

namespace velkor::observ {
namespace {

using namespace std::chrono_literals;

// Used whenever the given drain timeout is zero or negative.
constexpr Duration kDefaultDrain = 15s;
// How long Shutdown waits for listen_after_bind to return after stop.
constexpr auto kShutdownDeadline = 5s;
constexpr time_t kReadHeaderTimeoutSec = 5;
// Keep-alive connections idle this many seconds are closed.
constexpr time_t kIdleTimeoutSec = 1;

// Splits "host:port", "[v6]:port" or ":port" (all interfaces).
Result<std::pair<std::string, int>> SplitHostPort(const std::string& addr) {
  // Splitting at the last colon handles bracketed IPv6. Example: "[::1]:9090" gives host "[::1]"
  // and port "9090", and the brackets are then stripped to "::1".
  const size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return Fail(Error::New("missing port in address"));
  std::string host = addr.substr(0, colon);
  const std::string port_text = addr.substr(colon + 1);
  if (host.starts_with('[') && host.ends_with(']')) {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return Fail(Error::New("too many colons in address"));
  }
  int port = -1;
  // from_chars rejects signs and trailing text, so "+80" and "80x" fail. "70000" fails the range
  // check, while port 0 is accepted.
  auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || p != port_text.data() + port_text.size() ||
      port < 0 || port > 65535) {
    return Fail(Error::New(fmt::format("invalid port {}", port_text)));
  }
  if (host.empty()) host = "0.0.0.0";
  return std::make_pair(host, port);
}

// A busy port must fail to bind: SO_REUSEPORT (the library's default) would
// let a second server share it.
void ReuseAddressOnly(socket_t sock) {
  int yes = 1;
  // This replaces the library's whole socket-option setter, so SO_REUSEADDR is the only option
  // set. The setsockopt result is not checked.
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

}  // namespace

StatusServer::StatusServer(std::string addr, Duration drain_timeout,
                           std::shared_ptr<Metrics> metrics, StatusProvider provider,
                           Sleeper sleeper)
    : addr_(std::move(addr)),
      drainTimeout_(drain_timeout > Duration::zero() ? drain_timeout : kDefaultDrain),
      metrics_(std::move(metrics)),
      provider_(std::move(provider)),
      sleep_(sleeper ? std::move(sleeper) : RealSleeper()) {}

std::shared_ptr<StatusServer> NewStatusServer(std::string addr, Duration drain_timeout,
                                              std::shared_ptr<Metrics> metrics,
                                              StatusProvider provider, Sleeper sleeper) {
  return std::make_shared<StatusServer>(std::move(addr), drain_timeout, std::move(metrics),
                                        std::move(provider), std::move(sleeper));
}

StatusServer::~StatusServer() {
  {
    std::lock_guard<std::mutex> l(mu_);
    // With closing_ set, the watcher's predicate holds, so it returns without calling Shutdown.
    closing_ = true;
  }
  cv_.notify_all();
  // stop makes listen_after_bind return, so the serve thread can be joined.
  if (server_) server_->stop();
  if (watch_.joinable()) watch_.join();
  if (serve_.joinable()) serve_.join();
}

Error StatusServer::Start(const Context& ctx) {
  // An empty address disables the server. server_ then stays null, which also makes NotifyDone a
  // no-op.
  if (addr_.empty()) return Error();
  if (server_) return Error::New("status server already started");
  auto listen_error = [&](const Error& cause) {
    return Error::WithCause(fmt::format("status server listen {}: {}", addr_, cause.Text()), cause);
  };
  auto hp = SplitHostPort(addr_);
  if (!hp) return listen_error(hp.error());

  auto srv = std::make_unique<httplib::Server>();
  // The handlers capture shared_ptr copies rather than this. A missing Metrics yields an empty
  // body.
  auto metrics_handler = [m = metrics_](const httplib::Request&, httplib::Response& res) {
    res.set_content(m ? m->Registry().Text() : std::string(),
                    "text/plain; version=0.0.4; charset=utf-8");
  };
  auto status_handler = [provider = provider_](const httplib::Request&, httplib::Response& res) {
    // The provider gets a background context, not one tied to the request.
    Result<dto::RunStatusDTO> st =
        provider ? provider(Context::Background())
                 : Result<dto::RunStatusDTO>(Fail(Error::New("status provider is required")));
    if (!st) {
      res.status = 500;
      // The error text is plain text, and nosniff stops clients from guessing another type.
      res.set_header("X-Content-Type-Options", "nosniff");
      res.set_content(st.error().Text() + "\n", "text/plain; charset=utf-8");
      return;
    }
    res.set_content(DumpJSON(dto::ToJSON(*st)) + "\n", "application/json");
  };
  // Either route answers any method.
  auto route = [&srv](const std::string& path, const httplib::Server::Handler& h) {
    srv->Get(path, h).Post(path, h).Put(path, h).Patch(path, h).Delete(path, h).Options(path, h);
  };
  route("/metrics", metrics_handler);
  route("/status", status_handler);
  srv->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // Only 404 responses get a body here; other errors keep what the library produced.
    if (res.status == 404) res.set_content("404 page not found\n", "text/plain; charset=utf-8");
  });
  srv->set_socket_options(ReuseAddressOnly);
  srv->set_read_timeout(kReadHeaderTimeoutSec, 0);
  // The server cannot close idle connections when it stops, it waits for them
  // to time out: keep that short so a scraper's open connection does not hold
  // the shutdown until its deadline.
  srv->set_keep_alive_timeout(kIdleTimeoutSec);

  // errno is cleared first, so a stale value is never reported. A bind failure with errno left at
  // 0 reports "cannot bind" instead.
  errno = 0;
  if (!srv->bind_to_port(hp->first, hp->second)) {
    const int e = errno;
    return listen_error(Error::New(e != 0 ? std::strerror(e) : "cannot bind"));
  }

  // server_ is assigned before the thread starts, because the thread reads it.
  server_ = std::move(srv);
  serve_ = std::thread([this] {
    server_->listen_after_bind();
    {
      std::lock_guard<std::mutex> l(mu_);
      // served_ records that listen_after_bind returned, whether through stop or a failure.
      // Shutdown waits on it.
      served_ = true;
    }
    cv_.notify_all();
  });
  // stop() is a no-op until the server runs, so wait for that before anyone
  // may call it.
  while (!server_->is_running()) {
    {
      std::lock_guard<std::mutex> l(mu_);
      if (served_) break;
    }
    std::this_thread::yield();
  }
  watch_ = std::thread([this, ctx] {
    std::unique_lock<std::mutex> l(mu_);
    // Shutdown runs only when Wait returns false. The destructor and NotifyDone set closing_ and
    // stop the server themselves.
    const bool taken_over = ctx.Wait(cv_, l, [this] { return closing_; });
    l.unlock();
    if (!taken_over) Shutdown();
  });
  return Error();
}

void StatusServer::Shutdown() {
  // stop comes first; the serve thread then takes mu_ to set served_, which wait_for lets it do by
  // releasing the lock.
  server_->stop();
  std::unique_lock<std::mutex> l(mu_);
  // Running requests get the deadline; past it the server is left to finish
  // on its own and the destructor joins it.
  cv_.wait_for(l, kShutdownDeadline, [this] { return served_; });
}

void StatusServer::NotifyDone() {
  // Before Start, or with an empty address, there is nothing to drain.
  if (!server_) return;
  {
    std::lock_guard<std::mutex> l(mu_);
    // drained_ turns later calls into immediate returns. They do not wait for the first caller's
    // drain to finish.
    if (drained_) return;
    drained_ = true;
  }
  (void)sleep_(Context::Background(), drainTimeout_);
  Shutdown();
  {
    std::lock_guard<std::mutex> l(mu_);
    // Setting closing_ after Shutdown releases the watcher, and the join below then leaves the
    // destructor only serve_ to join.
    closing_ = true;
  }
  cv_.notify_all();
  if (watch_.joinable()) watch_.join();
}

}  // namespace velkor::observ
