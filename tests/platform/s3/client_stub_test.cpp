// Client behaviour that the test S3 server can't show, against scripted
// loopback peers that answer as S3 documents.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/s3/adapters.hpp"
#include "platform/s3/client.hpp"
#include "support/http_stub.hpp"

namespace velkor::platform::s3 {
namespace {

// Each test registers its routes on stub_.server() first and then calls Start, which starts the
// stub and builds a Client for its endpoint with static credentials over plain HTTP.
class ClientStubTest : public ::testing::Test {
 protected:
  void SetUp() override {}
  void Start() {
    stub_.Start();
    ClientOptions o;
    o.creds = std::make_shared<Credentials>(NewStaticProvider("AKID", "SECRETKEY", "TOKEN"));
    o.secure = false;
    // The sleeper records each requested delay instead of waiting, so retries run at once and
    // slept_ counts them.
    o.sleeper = [this](const Context&, Duration d) {
      slept_.push_back(d);
      return Error();
    };
    client_ = *Client::New(stub_.Endpoint(), o);
  }

  velkor::testing::HttpStub stub_;
  std::shared_ptr<Client> client_;
  std::vector<Duration> slept_;
  Context ctx_;
};

TEST_F(ClientStubTest, ReadsRetentionAsS3AnswersIt) {
  stub_.server().Get("/bkt/obj", [](const httplib::Request& req, httplib::Response& res) {
    // The retention read must carry the retention parameter and the requested version id.
    ASSERT_TRUE(req.has_param("retention"));
    EXPECT_EQ(req.get_param_value("versionId"), "v1");
    res.set_content(
        "<?xml version=\"1.0\"?><Retention xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
        "<Mode>COMPLIANCE</Mode><RetainUntilDate>2030-01-02T03:04:05.000Z</RetainUntilDate>"
        "</Retention>",
        "application/xml");
  });
  Start();
  auto r = client_->GetObjectRetention(ctx_, "bkt", "obj", "v1");
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->mode, "COMPLIANCE");
  // The parsed date prints without the zero fractional seconds.
  EXPECT_EQ(r->retain_until.RFC3339(), "2030-01-02T03:04:05Z");
}

TEST_F(ClientStubTest, ErrorDocumentsBecomeTypedErrors) {
  stub_.server().Get("/bkt/obj", [](const httplib::Request&, httplib::Response& res) {
    // The message holds a newline, and the parsed error turns it into a space, as checked below.
    res.status = 404;
    res.set_header("x-amz-request-id", "REQ123");
    res.set_content(
        "<Error><Code>NoSuchObjectLockConfiguration</Code><Message>no lock\nhere</Message>"
        "<RequestId>REQ123</RequestId></Error>",
        "application/xml");
  });
  stub_.server().Post("/bkt/obj", [](const httplib::Request& req, httplib::Response& res) {
    // S3 refuses a create-only multipart upload over an existing object at
    // initiation; this is also where Complete may fail inside a 200 answer.
    if (req.has_param("uploads")) {
      EXPECT_EQ(req.get_header_value("If-None-Match"), "*");
      res.status = 412;
      res.set_content(
          "<Error><Code>PreconditionFailed</Code><Message>At least one of the "
          "pre-conditions you specified did not hold</Message></Error>",
          "application/xml");
      return;
    }
    // This answer has status 200 but an error document as its body, and the client must still
    // treat it as a failure.
    res.status = 200;
    res.set_content(
        "<Error><Code>InternalError</Code><Message>We encountered an internal "
        "error.</Message></Error>",
        "application/xml");
  });
  Start();
  auto r = client_->GetObjectRetention(ctx_, "bkt", "obj", "");
  ASSERT_FALSE(r.has_value());
  // As finds the parsed error document inside the returned error, with fields taken from the body
  // and the status, while Text is the message alone.
  const ErrorResponse* e = As<ErrorResponse>(r.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->status_code, 404);
  EXPECT_EQ(e->code, "NoSuchObjectLockConfiguration");
  EXPECT_EQ(e->message, "no lock here");
  EXPECT_EQ(e->request_id, "REQ123");
  EXPECT_EQ(r.error().Text(), "no lock here");

  PutObjectOptions create_only;
  create_only.if_none_match = "*";
  auto id = client_->NewMultipartUpload(ctx_, "bkt", "obj", create_only);
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(ErrorStatus(id.error()), 412);

  auto done = client_->CompleteMultipartUpload(ctx_, "bkt", "obj", "u1", {{1, "\"e\""}}, {});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(ErrorCode(done.error()), "InternalError");
}

TEST_F(ClientStubTest, RetriesServerFaultsOnlyWhenTheBodyCanBeSentAgain) {
  std::atomic<int> calls{0};
  std::string last_body;
  stub_.server().Put("/bkt/(.*)", [&](const httplib::Request& req, httplib::Response& res) {
    last_body = req.body;
    // Two of every three requests get 503 SlowDown; the third succeeds, so the first upload needs
    // three tries and two sleeps.
    if (++calls % 3 != 0) {
      res.status = 503;
      res.set_content("<Error><Code>SlowDown</Code><Message>slow</Message></Error>",
                      "application/xml");
      return;
    }
    res.set_header("ETag", "\"abc\"");
  });
  Start();
  // A seekable body is rewound and sent again.
  StringReader seekable("payload");
  // Each retry rewinds the StringReader, and last_body shows the third attempt still carried the
  // whole "payload".
  auto put = client_->PutObject(ctx_, "bkt", "a", seekable, 7, {});
  ASSERT_TRUE(put.has_value()) << put.error().Text();
  EXPECT_EQ(calls.load(), 3);
  EXPECT_EQ(last_body, "payload");
  EXPECT_EQ(slept_.size(), 2u);

  // A plain stream can't be replayed: the first fault is final.
  struct OneShot : Reader {
    // OneShot forwards reads to a StringReader but offers no seek, so the client sees only a plain
    // Reader.
    StringReader inner{"payload"};
    IoResult Read(std::span<char> buf) override { return inner.Read(buf); }
  } one_shot;
  // With calls reset to 0, this upload's first request gets a 503 (1 % 3 is not 0), and no retry
  // follows.
  calls = 0;
  auto failed = client_->PutObject(ctx_, "bkt", "b", one_shot, 7, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(ErrorCode(failed.error()), "SlowDown");
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(ClientStubTest, SignsWithTheSessionTokenAndSendsNoSecret) {
  Headers seen;
  stub_.server().Get("/bkt", [&](const httplib::Request& req, httplib::Response& res) {
    for (const auto& [k, v] : req.headers) seen.Add(k, v);
    res.set_content("<VersioningConfiguration><Status>Enabled</Status></VersioningConfiguration>",
                    "application/xml");
  });
  Start();
  // A Status of Enabled in the versioning document reads as true.
  EXPECT_EQ(NewS3ClientAdapter(client_)->BucketVersioningEnabled(ctx_, "bkt"), true);
  EXPECT_EQ(seen.Get("X-Amz-Security-Token"), "TOKEN");
  EXPECT_TRUE(seen.Get("Authorization").starts_with("AWS4-HMAC-SHA256 Credential=AKID/"));
  // No header value may contain the secret key; only the access key id shows up, in the
  // Authorization credential.
  for (const auto& [k, v] : seen.All()) EXPECT_EQ(v.find("SECRETKEY"), std::string::npos) << k;
  // The request carries no Accept-Encoding value.
  EXPECT_EQ(seen.Get("Accept-Encoding"), "");
}

TEST(ClientUnitTest, HelpersAndNotInitialisedAdapters) {
  // "+" decodes to a space, %2B to "+" and %20 to a space, and the malformed %zz is kept as it is.
  EXPECT_EQ(UrlDecode("a+b%2Bc%20d%zz"), "a b+c d%zz");
  GetObjectOptions o;
  // An end of 0 is stored as -1, an open range from byte 100, and a negative start is rejected.
  EXPECT_FALSE(o.SetRange(100, 0));
  EXPECT_EQ(o.range, std::make_pair(int64_t{100}, int64_t{-1}));
  EXPECT_TRUE(o.SetRange(-1, 5));
  // An endpoint given with a scheme or a path is rejected.
  EXPECT_TRUE(Client::New("http://host", {}).error());
  EXPECT_TRUE(Client::New("host/path", {}).error());

  Context ctx;
  // Adapters built around no client return errors with fixed codes, and GetClient returns null.
  auto c = NewS3ClientAdapter(nullptr);
  EXPECT_EQ(ErrorCode(c->BucketExists(ctx, "b").error()), "ClientNotInitialized");
  EXPECT_EQ(c->GetClient(), nullptr);
  auto core = NewS3CoreAdapter(std::shared_ptr<Client>());
  EXPECT_EQ(core->AbortMultipartUpload(ctx, "b", "k", "u"), ErrS3CoreNotInitialized());
  auto obj = NewS3ObjectAdapter(nullptr);
  EXPECT_EQ(ErrorCode(obj->Stat().error()), "ObjectNotInitialized");
}

}  // namespace
}  // namespace velkor::platform::s3
