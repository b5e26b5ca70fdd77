/*
 * Tests the status server over real loopback HTTP. Each fixture picks a free port and builds the
 * server from an address, a drain duration, a metrics adapter, a status provider function and a
 * recording sleeper. The sleeper records the drain wait instead of sleeping. Start begins
 * listening, and NotifyDone waits the drain and then shuts down. Cancelling Start's context also
 * shuts the server down. /status returns the provider's result as JSON, and /metrics returns the
 * adapter's registry text.
 */
#include "transfer/infra/observ/status_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/json.hpp"
#include "support/fakes.hpp"
#include "support/temp_dir.hpp"
#include "transfer/application/queries/status_query.hpp"
#include "transfer/infra/observ/observ_test_util.hpp"
#include "transfer/infra/state/store.hpp"

namespace velkor::observ {
namespace {

using namespace std::chrono_literals;
using observ::testing::Samples;

// A loopback port that nothing listens on right now.
int FreePort() {
  // The address is zero-initialised, so port 0 asks the kernel for any free port. getsockname then
  // reads back the chosen number. Closing the socket frees the port again, which leaves a short
  // gap in which something else could claim it.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// The angle brackets in Source exercise JSON escaping. FinishedAt is left unset so the body must
// carry null for finished_at.
Result<dto::RunStatusDTO> FixedStatus(const Context&) {
  dto::RunStatusDTO s;
  s.RunID = "r1";
  s.Status = "running";
  s.Source = "s3://b/<p>";
  s.StartedAt = Instant::FromUnix(1'700'000'000);
  return s;
}

class StatusServerTest : public ::testing::Test {
 protected:
  // Start must return no error; a failed listen shows up as a test failure here rather than as
  // refused requests later.
  std::shared_ptr<StatusServer> Serve(StatusProvider provider, Duration drain = 1s) {
    auto s = NewStatusServer(Addr(), drain, metrics_, std::move(provider), sleeper_.AsSleeper());
    EXPECT_FALSE(s->Start(Context::Background()));
    return s;
  }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }
  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(5);
    return c;
  }
  // Whether a connection to the port is refused, checked until `within` ends.
  bool RefusedWithin(Duration within) {
    // The server stops asynchronously after its context ends, so the loop polls every 10ms until a
    // request fails or the time runs out.
    const Instant until = Instant::Now().Add(within);
    while (Instant::Now() < until) {
      if (!Client().Get("/metrics")) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  int port_ = FreePort();
  std::shared_ptr<Metrics> metrics_ = NewMetrics(nullptr);
  velkor::testing::RecordingSleeper sleeper_;
};

// An empty address starts nothing and returns no error. NotifyDone then returns without waiting
// any drain.
TEST_F(StatusServerTest, EmptyAddressServesNothing) {
  auto s = NewStatusServer("", 5s, metrics_, FixedStatus, sleeper_.AsSleeper());
  EXPECT_FALSE(s->Start(Context::Background()));
  s->NotifyDone();
  EXPECT_TRUE(sleeper_.Delays().empty());
}

TEST_F(StatusServerTest, DrainsThenShutsDown) {
  // A drain of zero or a negative drain is replaced by 15s, while 3s is used as given. Exactly one
  // delay is recorded, and after it the port stops answering.
  for (auto [given, want] : {std::pair{0s, 15s}, {-1s, 15s}, {3s, 3s}}) {
    velkor::testing::RecordingSleeper sleeper;
    port_ = FreePort();
    auto s = NewStatusServer(Addr(), given, metrics_, FixedStatus, sleeper.AsSleeper());
    ASSERT_FALSE(s->Start(Context::Background()));
    ASSERT_TRUE(Client().Get("/status"));
    s->NotifyDone();
    EXPECT_EQ(sleeper.Delays(), std::vector<Duration>{want});
    EXPECT_FALSE(Client().Get("/status")) << "still serving after the drain";
    s->NotifyDone();  // a second call neither waits again nor fails
    EXPECT_EQ(sleeper.Delays().size(), 1u);
  }
}

TEST_F(StatusServerTest, StatusBodyIsOneLineOfJSON) {
  auto s = Serve(FixedStatus);
  for (const std::string method : {"GET", "POST"}) {
    auto res = method == "GET" ? Client().Get("/status") : Client().Post("/status");
    ASSERT_TRUE(res) << method;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    ASSERT_TRUE(res->body.ends_with("\n"));
    EXPECT_EQ(res->body.find('\n'), res->body.size() - 1);
    EXPECT_NE(res->body.find("\"source\":\"s3://b/\\u003cp\\u003e\""), std::string::npos);
    auto j = ParseJSON(res->body);
    ASSERT_TRUE(j);
    EXPECT_EQ((*j)["run_id"], "r1");
    EXPECT_EQ((*j)["finished_at"], nullptr);
  }
}

// A provider error becomes a 500 whose body is the error text plus a newline. Paths must match
// exactly: a trailing slash or an extra suffix gets the plain 404 text.
TEST_F(StatusServerTest, ProviderFailureAndUnknownPaths) {
  auto s = Serve([](const Context&) -> Result<dto::RunStatusDTO> {
    return Fail(Error::New("status store is required"));
  });
  auto res = Client().Get("/status");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, "status store is required\n");
  for (const char* path : {"/", "/status/", "/metricsx", "/nope"}) {
    auto r = Client().Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 404) << path;
    EXPECT_EQ(r->body, "404 page not found\n") << path;
  }
  // The server goes on after a failing request.
  auto again = Client().Get("/metrics");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

// A gauge set before the server starts is already in the first scrape. Each later scrape
// re-renders the registry, so a new increment shows up at once.
TEST_F(StatusServerTest, MetricsExposeTheAdaptersRegistry) {
  metrics_->SetGauge("run_stage", 1, {{"run_id", "r1"}, {"stage", "planning"}});
  auto s = Serve(FixedStatus);
  auto res = Client().Get("/metrics");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  auto samples = Samples(res->body);
  EXPECT_EQ(samples.at("velkor_retries_total{dir=\"read\"}"), 0);
  EXPECT_EQ(samples.at("velkor_objects{state=\"pending\"}"), 0);
  EXPECT_EQ(samples.at("velkor_run_stage{run_id=\"r1\",stage=\"planning\"}"), 1);
  EXPECT_TRUE(samples.contains("process_open_fds"));
  // Later figures show in the next scrape.
  metrics_->IncCounter("retries", {{"dir", "read"}});
  EXPECT_EQ(Samples(Client().Get("/metrics")->body).at("velkor_retries_total{dir=\"read\"}"), 1);
}

// A second server on a port already held fails Start with "status server listen <addr>: " followed
// by the cause, and the first server keeps answering.
TEST_F(StatusServerTest, BusyPortOrBadAddressFails) {
  auto first = Serve(FixedStatus);
  auto second = NewStatusServer(Addr(), 1s, metrics_, FixedStatus, sleeper_.AsSleeper());
  Error err = second->Start(Context::Background());
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Text().starts_with("status server listen " + Addr() + ": ")) << err.Text();
  second->NotifyDone();  // nothing was started: returns at once
  EXPECT_TRUE(sleeper_.Delays().empty());
  ASSERT_TRUE(Client().Get("/status"));  // the first one still answers

  // The rejected addresses are: no port, a named port, a port above 65535, and an IPv6 address
  // without brackets.
  for (const char* bad : {"nope", "127.0.0.1:http", "127.0.0.1:70000", "::1:80"}) {
    Error e = NewStatusServer(bad, 1s, metrics_, FixedStatus)->Start(Context::Background());
    ASSERT_TRUE(e) << bad;
    EXPECT_TRUE(e.Text().starts_with(std::string("status server listen ") + bad + ": "))
        << e.Text();
  }
}

// Cancelling the context passed to Start closes the listener without any NotifyDone call. The
// later NotifyDone is cleanup only.
TEST_F(StatusServerTest, EndOfContextShutsDown) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto s = NewStatusServer(Addr(), 1s, metrics_, FixedStatus, sleeper_.AsSleeper());
  ASSERT_FALSE(s->Start(ctx));
  ASSERT_TRUE(Client().Get("/status"));
  cancel();
  EXPECT_TRUE(RefusedWithin(5s));
  s->NotifyDone();
}

// The status page of a real run: the store's row and counts, the metrics
// adapter's retry counters.
TEST_F(StatusServerTest, ServesTheStatusQueryOverARealStore) {
  // The state store is a real sqlite database in a temporary directory. Start inserts the run row
  // that StatusQuery then reads back.
  velkor::testing::TempDir dir;
  auto store = state::NewState("sqlite", (dir.path() / "state.db").string());
  ASSERT_TRUE(store) << store.error().Text();
  ASSERT_FALSE((*store)->Start("run-1", "s3://src", "/dst"));
  // Three write retries added as one amount must show up as write_retries 3, read through the
  // adapter's getter.
  metrics_->IncCounter("retries", {{"dir", "write"}, {"value", "3"}});
  auto query = std::make_shared<queries::StatusQuery>(queries::StatusQuery{
      .RunID = "run-1",
      .Source = "s3://src",
      .Dest = "/dst",
      .Store = *store,
      .Progress = nullptr,
      .Retries = metrics_,
      .Verify = metrics_,
  });
  // The lambda captures query by shared_ptr, so the query outlives this scope for as long as the
  // server holds the provider.
  auto s = Serve([query](const Context& ctx) { return query->Handle(ctx); });
  auto res = Client().Get("/status");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  auto j = ParseJSON(res->body);
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["run_id"], "run-1");
  EXPECT_EQ((*j)["status"], "running");
  EXPECT_EQ((*j)["destination"], "/dst");
  EXPECT_EQ((*j)["write_retries"], 3);
  EXPECT_EQ((*j)["objects"]["total"], 0);
  s->NotifyDone();
  EXPECT_FALSE((*store)->Close());
}

}  // namespace
}  // namespace velkor::observ
