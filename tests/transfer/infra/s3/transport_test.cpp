/*
 * Tests the S3 HTTP transport against a local stub server. CountingStub records each request's
 * source port, so the number of distinct ports stands for the number of TCP connections, and Fetch
 * sends one buffered GET through a Transport and expects the body "ok". The tests cover four
 * behaviours: concurrent requests reuse connections when DefaultTransport gets false, each request
 * opens its own connection when it gets true, DateCapturingTransport remembers the server's Date
 * header, and a PUT streams its body from a Reader and returns that reader's error.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "platform/s3/http.hpp"
#include "support/http_stub.hpp"
#include "transfer/infra/s3/client.hpp"

namespace velkor::s3 {
namespace {

namespace ps3 = platform::s3;

// Counts client connections by their source ports.
class CountingStub {
 public:
  CountingStub() {
    // The handler runs on server threads, so every update to the port set and counter is under the
    // mutex. A set counts a port once however many requests share its connection.
    stub_.server().Get("/.*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      ports_.insert(req.remote_port);
      ++requests_;
      res.set_header("Date", "Wed, 16 Dec 2026 10:00:00 GMT");
      res.set_content("ok", "text/plain");
    });
    stub_.Start();
  }
  size_t Connections() {
    std::lock_guard lock(mu_);
    return ports_.size();
  }
  int Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::string Url() const { return stub_.Url(); }

 private:
  velkor::testing::HttpStub stub_;
  std::mutex mu_;
  std::set<int> ports_;
  int requests_ = 0;
};

void Fetch(ps3::Transport& t, const std::string& url) {
  ps3::HttpRequest req;
  req.url = url;
  auto resp = ps3::RoundTripBuffered(t, Context(), req);
  // An ASSERT inside a helper returns only from Fetch, not from the calling test; the test still
  // goes on to its own checks.
  ASSERT_TRUE(resp.has_value()) << resp.error().Text();
  EXPECT_EQ(resp->body, "ok");
}

TEST(DefaultTransportTest, KeepAliveReusesConnectionsAcrossThreads) {
  CountingStub stub;
  // false keeps connections alive between requests, unlike the next test.
  auto t = DefaultTransport(false);
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < 25; ++i) Fetch(*t, stub.Url() + "/obj");
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(stub.Requests(), 100);
  // 4 workers times 25 fetches gives the 100 requests; at most 8 ports means nearly all of them
  // ran over reused connections, while leaving room for more than one connection per thread.
  EXPECT_LE(stub.Connections(), 8u);
}

TEST(DefaultTransportTest, WithoutKeepAliveEveryRequestOpensAConnection) {
  CountingStub stub;
  auto t = DefaultTransport(true);
  for (int i = 0; i < 20; ++i) Fetch(*t, stub.Url() + "/obj");
  // The 20 sequential requests must show 20 distinct source ports, one new connection each.
  EXPECT_EQ(stub.Connections(), 20u);
}

TEST(DateCapturingTransportTest, KeepsTheLastParsableDate) {
  velkor::testing::HttpStub stub;
  // The captured path picks the Date format to send; "bad" sends one that cannot be parsed.
  stub.server().Get("/(.*)", [](const httplib::Request& req, httplib::Response& res) {
    std::string form = req.matches[1];
    if (form == "imf") res.set_header("Date", "Sun, 06 Nov 1994 08:49:37 GMT");
    if (form == "rfc850") res.set_header("Date", "Sunday, 06-Nov-94 08:49:38 GMT");
    if (form == "asctime") res.set_header("Date", "Sun Nov  6 08:49:39 1994");
    if (form == "bad") res.set_header("Date", "yesterday");
    res.set_content("ok", "text/plain");
  });
  stub.Start();
  DateCapturingTransport t(DefaultTransport(false));
  // Before any response has been seen, the flag in the pair is false.
  EXPECT_FALSE(t.LastServerDate().second);
  struct Case {
    const char* path;
    int64_t want;
  };
  // An unparsable header keeps the earlier capture.
  for (Case c : {Case{"imf", 784111777}, Case{"rfc850", 784111778}, Case{"asctime", 784111779},
                 Case{"bad", 784111779}}) {
    SCOPED_TRACE(c.path);
    Fetch(t, stub.Url() + "/" + c.path);
    auto [when, ok] = t.LastServerDate();
    ASSERT_TRUE(ok);
    // The three valid dates are one second apart (784111777, 778, 779), so each check proves that
    // its own header was parsed. "bad" still expects 779, the previous capture.
    EXPECT_EQ(when.Unix(), c.want);
  }
}

TEST(TransportTest, UploadStreamsFromTheReaderAndReturnsItsError) {
  velkor::testing::HttpStub stub;
  std::string received;
  stub.server().Put("/up", [&](const httplib::Request& req, httplib::Response& res) {
    received = req.body;
    res.set_content("ok", "text/plain");
  });
  stub.Start();
  auto t = DefaultTransport(false);

  // The 300000-byte body is read from the reader and must arrive unchanged; the size comes from
  // content_length.
  StringReader good(std::string(300000, 'z'));
  ps3::HttpRequest req;
  req.method = "PUT";
  req.url = stub.Url() + "/up";
  req.stream = &good;
  req.content_length = 300000;
  auto resp = ps3::RoundTripBuffered(*t, Context(), req);
  ASSERT_TRUE(resp.has_value()) << resp.error().Text();
  EXPECT_EQ(received, std::string(300000, 'z'));

  // The reader returns 10 bytes on each of its first two calls and then fails. 20 bytes is far
  // below the declared 1000, so the upload can only end with the reader's error.
  struct FailingReader : Reader {
    Error boom = Error::New("disk read failed");
    int calls = 0;
    IoResult Read(std::span<char> buf) override {
      if (++calls > 2) return {0, boom};
      std::fill(buf.begin(), buf.begin() + 10, 'a');
      return {10, Error()};
    }
  } failing;
  req.stream = &failing;
  req.content_length = 1000;
  // RoundTrip is called directly, and the returned error must equal the reader's own Error, not a
  // wrapped copy.
  auto failed = t->RoundTrip(Context(), req);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), failing.boom);
}

}  // namespace
}  // namespace velkor::s3
