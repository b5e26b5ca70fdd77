// Webhooks: the JSON body, and posting to a real HTTP server on loopback
// (retries, time-outs, several URLs, URLs that carry secrets).
#include "transfer/infra/hook/webhook.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/s3/sigv4.hpp"
#include "support/fakes.hpp"
#include "support/http_stub.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace velkor::hook {
namespace {

ports::HookEvent Event(const std::string& phase, const std::string& status) {
  ports::HookEvent e;
  e.Phase = phase;
  e.RunID = "run-1";
  e.SourceURI = "s3://src/p";
  e.DestURI = "/data/dst";
  e.Status = status;
  e.FinishedAt = Instant::FromUnix(1'714'979'289, 500'000'000);  // 2024-05-06T07:08:09.5Z
  return e;
}

TEST(HookWebhookBodyTest, CompactBodyWithKeysInOrder) {
  ports::HookEvent e = Event("success", "completed");
  e.Stats = ports::HookStats{10, 7, 2, 1, 1'048'576, 0.35};
  EXPECT_EQ(*WebhookBody(e),
            R"({"text":"Velkor run `run-1` completed: 7 objects (1.0 MiB) transferred in 350ms, )"
            R"(1 failures","run_id":"run-1","status":"completed","source":"s3://src/p",)"
            R"("destination":"/data/dst","objects_total":10,"objects_transferred":7,)"
            R"("objects_skipped":2,"objects_failed":1,"bytes_transferred":1048576,)"
            R"("duration_seconds":0.35,"finished_at":"2024-05-06T07:08:09Z"})");
}

TEST(HookWebhookBodyTest, SummaryLine) {
  struct Case {
    const char* status;
    int64_t bytes;
    double seconds;
    Error err;
    const char* want;
  };
  const Case cases[] = {
      {"failed", 1023, 125, Error::New("boom"),
       "Velkor run `run-1` failed: 3 objects (1023 B) transferred in 2m5s, 1 failures: boom"},
      {"completed", 1536, 3600, Error(),
       "Velkor run `run-1` completed: 3 objects (1.5 KiB) transferred in 1h0m0s, 1 failures"},
      // No status: the phase stands in.
      {"", 0, 0.0004, Error(),
       "Velkor run `run-1` error: 3 objects (0 B) transferred in 0s, 1 failures"},
      {"completed", int64_t{5} << 60, 1.5, Error(),
       "Velkor run `run-1` completed: 3 objects (5.0 EiB) transferred in 2s, 1 failures"},
  };
  for (const Case& c : cases) {
    ports::HookEvent e = Event("error", c.status);
    e.Stats = ports::HookStats{3, 3, 0, 1, c.bytes, c.seconds};
    e.Error = c.err;
    auto body = nlohmann::json::parse(*WebhookBody(e));
    EXPECT_EQ(body["text"], c.want);
  }
}

TEST(HookWebhookBodyTest, WithoutStatisticsZerosAndErrorKeyOnlyWithAnError) {
  ports::HookEvent e = Event("error", "failed");
  e.Error = Error::New("bad <key> & more");
  std::string raw = *WebhookBody(e);
  EXPECT_NE(raw.find(R"("error":"bad \u003ckey\u003e \u0026 more")"), std::string::npos) << raw;
  auto body = nlohmann::json::parse(raw);
  for (const char* k : {"objects_total", "objects_transferred", "objects_skipped", "objects_failed",
                        "bytes_transferred", "duration_seconds"}) {
    EXPECT_EQ(body[k], 0) << k;
  }
  EXPECT_FALSE(
      nlohmann::json::parse(*WebhookBody(Event("success", "completed"))).contains("error"));
}

TEST(HookWebhookBodyTest, RedactedUrlKeepsOnlySchemeHostAndPort) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://hooks.example.com/services/T000/B000/XXXX", "https://hooks.example.com"},
      {"HTTP://127.0.0.1:8080?token=abc", "http://127.0.0.1:8080"},
      {"https://user:pa%40ss@example.com:8443/x#frag", "https://example.com:8443"},
      {"https://[::1]:9000/x", "https://[::1]:9000"},
      {"hooks.example.com/secret", "(unreadable URL)"},
      {"https://exa\nmple.com/x", "(unreadable URL)"},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(RedactURL(url), want) << url;
}

// A webhook receiver on loopback that answers with scripted statuses (200
// once the script runs out) and records what it got.
class Receiver {
 public:
  struct Request {
    std::string target, content_type, authorization, body;
  };

  explicit Receiver(std::deque<int> statuses = {}) : statuses_(std::move(statuses)) {
    stub_.server().Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock<std::mutex> l(mu_);
      requests_.push_back({req.target, req.get_header_value("Content-Type"),
                           req.get_header_value("Authorization"), req.body});
      if (hang_) {
        // Stands for a receiver that never answers; released when the test ends.
        cv_.wait(l, [this] { return released_; });
        return;
      }
      int status = 200;
      if (!statuses_.empty()) {
        status = statuses_.front();
        statuses_.pop_front();
      }
      res.status = status;
      res.set_content("ignored reply", "text/plain");
    });
    stub_.Start();
  }
  ~Receiver() {
    {
      std::lock_guard<std::mutex> l(mu_);
      released_ = true;
    }
    cv_.notify_all();
    stub_.Stop();
  }

  void Hang() { hang_ = true; }
  std::string Url(const std::string& path = "/hook") const { return stub_.Url() + path; }
  std::string Origin() const { return stub_.Url(); }
  std::vector<Request> Requests() const {
    std::lock_guard<std::mutex> l(mu_);
    return requests_;
  }

 private:
  testing::HttpStub stub_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::atomic<bool> hang_{false};
  std::deque<int> statuses_;
  std::vector<Request> requests_;
};

struct Webhook {
  testing::RecordingSleeper sleeper;
  WebhookAdapter adapter;

  explicit Webhook(std::vector<std::string> urls, Duration timeout = std::chrono::seconds(10))
      : adapter(std::move(urls), NewWebhookTransport(), timeout, std::chrono::seconds(2),
                sleeper.AsSleeper()) {}
};

TEST(HookWebhookTest, PostsTheBodyOnSuccessAndErrorOnly) {
  Receiver rx;
  Webhook hook({rx.Url("/hook/T0/B0?token=s3cr3t")});
  ports::HookEvent success = Event("success", "completed");
  for (const char* phase : {"start", "finally", "object"}) {
    EXPECT_FALSE(hook.adapter.Fire(Context::Background(), Event(phase, "completed"))) << phase;
  }
  EXPECT_TRUE(rx.Requests().empty());
  ASSERT_FALSE(hook.adapter.Fire(Context::Background(), success));
  ASSERT_FALSE(hook.adapter.Fire(Context::Background(), Event("error", "failed")));
  auto got = rx.Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].target, "/hook/T0/B0?token=s3cr3t");
  EXPECT_EQ(got[0].content_type, "application/json");
  EXPECT_EQ(got[0].authorization, "");
  EXPECT_EQ(got[0].body, *WebhookBody(success));
  EXPECT_EQ(nlohmann::json::parse(got[1].body)["status"], "failed");
  EXPECT_TRUE(hook.sleeper.Delays().empty());
}

TEST(HookWebhookTest, RetriesOnceOnlyForServerErrors) {
  struct Case {
    std::deque<int> statuses;
    size_t requests;
    const char* error;  // after "notify <origin>"
  };
  const Case cases[] = {
      {{503, 503}, 2, ": unexpected status 503"}, {{500, 200}, 2, ""},
      {{500, 404}, 2, ": unexpected status 404"}, {{404}, 1, ": unexpected status 404"},
      {{302}, 1, ": unexpected status 302"},
  };
  for (const Case& c : cases) {
    Receiver rx(c.statuses);
    Webhook hook({rx.Url()});
    Error err = hook.adapter.Fire(Context::Background(), Event("success", "completed"));
    const std::string name = std::to_string(c.statuses.front());
    EXPECT_EQ(err.Text(), *c.error ? "notify " + rx.Origin() + c.error : "") << name;
    EXPECT_EQ(rx.Requests().size(), c.requests) << name;
    std::vector<Duration> want_sleeps;
    if (c.requests == 2) want_sleeps.push_back(std::chrono::seconds(2));
    EXPECT_EQ(hook.sleeper.Delays(), want_sleeps) << name;
  }
}

TEST(HookWebhookTest, ReceiverThatDoesNotAnswerTimesOutTwice) {
  Receiver rx;
  rx.Hang();
  Webhook hook({rx.Url("/hook?token=s3cr3t")}, std::chrono::milliseconds(200));
  Error err = hook.adapter.Fire(Context::Background(), Event("error", "failed"));
  EXPECT_TRUE(Is(err, ErrDeadlineExceeded()));
  EXPECT_EQ(err.Text(), "notify " + rx.Origin() + ": context deadline exceeded");
  EXPECT_EQ(rx.Requests().size(), 2u);
  EXPECT_EQ(hook.sleeper.Delays(), std::vector<Duration>{std::chrono::seconds(2)});
}

TEST(HookWebhookTest, EveryUrlIsTriedAndFailuresJoinedWithoutSecrets) {
  Receiver ok, missing({404});
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort()) + "/T/B/s3cr3t";
  Webhook hook({refused, missing.Url("/hook?token=s3cr3t"), ok.Url(), "ftp://files/s3cr3t",
                "s3cr3t-no-scheme"});
  Error err = hook.adapter.Fire(Context::Background(), Event("success", "completed"));
  std::string text = err.Text();
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
  std::vector<std::string> lines;
  for (size_t start = 0, nl; start <= text.size(); start = nl + 1) {
    nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
  }
  ASSERT_EQ(lines.size(), 4u) << text;
  EXPECT_EQ(lines[0].rfind("notify " + RedactURL(refused) + ": POST ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "notify " + missing.Origin() + ": unexpected status 404");
  EXPECT_EQ(lines[2], "notify ftp://files: unsupported protocol scheme \"ftp\"");
  EXPECT_EQ(lines[3], "notify (unreadable URL): URL has no scheme");
  EXPECT_EQ(ok.Requests().size(), 1u);
  // Only the refused connection is retried; bad URLs never are.
  EXPECT_EQ(hook.sleeper.Delays(), std::vector<Duration>{std::chrono::seconds(2)});
}

TEST(HookWebhookTest, UserInformationTravelsAsBasicAuthorizationOnly) {
  Receiver rx({500, 500});
  std::string url = rx.Url("/hook");
  url.insert(url.find("://") + 3, "alice:p%40ss@");
  Webhook hook({url});
  Error err = hook.adapter.Fire(Context::Background(), Event("success", "completed"));
  EXPECT_EQ(err.Text(), "notify " + rx.Origin() + ": unexpected status 500");
  auto got = rx.Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].authorization, "Basic " + platform::s3::Base64("alice:p@ss"));
  EXPECT_EQ(got[0].target, "/hook");
}

TEST(HookWebhookTest, EncodingFailureSendsNothing) {
  Receiver rx;
  Webhook hook({rx.Url()});
  ports::HookEvent e = Event("success", "completed");
  e.Stats = ports::HookStats{1, 1, 0, 0, 1, std::numeric_limits<double>::quiet_NaN()};
  EXPECT_EQ(hook.adapter.Fire(Context::Background(), e).Text(),
            "marshal webhook payload: json: unsupported value: NaN");
  EXPECT_TRUE(rx.Requests().empty());
}

// An HTTPS receiver whose certificate names only "localhost".
class TlsReceiver {
 public:
  TlsReceiver() {
    auto made = testing::RunProcess(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", (dir_.path() / "key.pem").string(), "-out", CertPath(), "-subj",
         "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-days", "1"});
    ok_ = made && made->exit_code == 0;
    if (!ok_) return;
    server_ =
        std::make_unique<httplib::SSLServer>(CertPath().c_str(), (dir_.path() / "key.pem").c_str());
    server_->Post("/hook", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.status = 204;
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::yield();
  }
  ~TlsReceiver() {
    if (!server_) return;
    server_->stop();
    thread_.join();
  }
  bool ok() const { return ok_; }
  std::string CertPath() const { return (dir_.path() / "cert.pem").string(); }
  std::string Url(const std::string& host) const {
    return "https://" + host + ":" + std::to_string(port_) + "/hook";
  }
  std::atomic<int> requests{0};

 private:
  testing::TempDir dir_;
  bool ok_ = false;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

TEST(HookWebhookTest, TlsPeerIsAlwaysVerified) {
  TlsReceiver rx;
  if (!rx.ok()) GTEST_SKIP() << "openssl could not make a test certificate";
  struct Case {
    const char* name;
    std::string ca_bundle, host;
    bool ok;
  };
  const Case cases[] = {
      {"trusted certificate", rx.CertPath(), "localhost", true},
      {"unknown issuer", "", "localhost", false},
      {"name not in the certificate", rx.CertPath(), "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    platform::s3::TransportOptions o;
    o.use_aws_ca_bundle = false;
    o.ca_bundle = c.ca_bundle;
    testing::RecordingSleeper sleeper;
    WebhookAdapter hook({rx.Url(c.host)}, platform::s3::NewCurlTransport(o),
                        std::chrono::seconds(10), std::chrono::seconds(2), sleeper.AsSleeper());
    rx.requests = 0;
    Error err = hook.Fire(Context::Background(), Event("success", "completed"));
    EXPECT_EQ(!err, c.ok) << c.name << ": " << err.Text();
    EXPECT_EQ(rx.requests, c.ok ? 1 : 0) << c.name;
  }
}

TEST(HookWebhookTest, WebhooksDoNotTrustTheS3CaBundle) {
  TlsReceiver rx;
  if (!rx.ok()) GTEST_SKIP() << "openssl could not make a test certificate";
  const char* old = getenv("AWS_CA_BUNDLE");
  std::string saved = old ? old : "";
  ASSERT_EQ(setenv("AWS_CA_BUNDLE", rx.CertPath().c_str(), 1), 0);
  auto webhook = NewWebhookTransport();
  auto s3 = platform::s3::NewCurlTransport(platform::s3::TransportOptions{});
  if (old) {
    setenv("AWS_CA_BUNDLE", saved.c_str(), 1);
  } else {
    unsetenv("AWS_CA_BUNDLE");
  }
  auto post = [&](platform::s3::Transport& t) {
    platform::s3::HttpRequest req;
    req.method = "POST";
    req.url = rx.Url("localhost");
    return platform::s3::RoundTripBuffered(t, Context::Background(), req);
  };
  // The S3 transport trusts the bundle, so the certificate itself is fine.
  ASSERT_TRUE(post(*s3).has_value());
  EXPECT_FALSE(post(*webhook).has_value());
  EXPECT_EQ(rx.requests, 1);
}

TEST(HookWebhookTest, NoUrlsSendNothing) {
  Webhook hook({});
  EXPECT_FALSE(hook.adapter.Fire(Context::Background(), Event("success", "completed")));
}

}  // namespace
}  // namespace velkor::hook
