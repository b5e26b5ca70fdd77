// The S3 source and destination against moto_server on loopback, and against
// a scripted stub where moto does not answer as S3 documents.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "platform/md5.hpp"
#include "platform/s3/adapters.hpp"
#include "platform/s3/client.hpp"
#include "support/http_stub.hpp"
#include "support/moto_server.hpp"
#include "transfer/infra/s3/client.hpp"
#include "transfer/infra/s3/sink.hpp"
#include "transfer/infra/s3/source.hpp"

namespace velkor::s3 {
namespace {

namespace ps3 = platform::s3;
using ::testing::ElementsAre;
using velkor::testing::HttpStub;
using velkor::testing::SharedMotoServer;

// Once broken, fails the next `failures` listing requests, then heals.
class FlakyListingTransport : public ps3::Transport {
 public:
  // Wraps another transport. The counter starts at zero, so every request passes straight through
  // until a test sets it.
  explicit FlakyListingTransport(std::shared_ptr<ps3::Transport> base) : base_(std::move(base)) {}
  Result<ps3::HttpResponse> RoundTrip(const Context& ctx, ps3::HttpRequest& req) override {
    // Only ListObjectsV2 requests, GETs carrying list-type=2, are failed. Uploads, reads and
    // bucket calls still go through while failures remain, and each failed listing request uses up
    // one failure.
    if (req.method == "GET" && req.url.find("list-type=2") != std::string::npos && failures > 0) {
      --failures;
      return Fail(Error::New("injected listing fault"));
    }
    return base_->RoundTrip(ctx, req);
  }
  // Set by tests, including from inside a listing's RPSWait callback. It is decremented for each
  // injected fault, and reaching zero heals the transport.
  std::atomic<int> failures{0};

 private:
  std::shared_ptr<ps3::Transport> base_;
};

// Uses static test keys, a fixed region and plain HTTP. It makes a single attempt per request, and
// its sleeper returns at once with just the context's error. Together these add no backoff delay
// and leave any retrying to the code under test.
std::shared_ptr<ps3::Client> NewTestClient(const std::string& endpoint,
                                           std::shared_ptr<ps3::Transport> transport) {
  ps3::ClientOptions o;
  o.creds = std::make_shared<ps3::Credentials>(ps3::NewStaticProvider("test", "test", ""));
  o.secure = false;
  o.region = "us-east-1";
  o.transport = std::move(transport);
  o.max_attempts = 1;
  o.sleeper = [](const Context& ctx, Duration) { return ctx.Err(); };
  auto c = ps3::Client::New(endpoint, o);
  EXPECT_TRUE(c.has_value());
  return *c;
}

// Takes only what is already queued and never blocks, so it is called after List has returned and
// every header is in the channel.
std::vector<std::string> Drain(Chan<ports::ObjectHeader>& out) {
  std::vector<std::string> keys;
  while (auto h = out.TryRecv()) keys.push_back(h->Key);
  return keys;
}

class S3EndpointsTest : public ::testing::Test {
 protected:
  // Requests pass through the date-capturing wrapper, then the flaky wrapper, then the default
  // transport. Every test starts from an empty server holding just the buckets src and dst.
  void SetUp() override {
    auto& moto = SharedMotoServer();
    ASSERT_TRUE(moto.Running());
    ASSERT_FALSE(moto.Reset());
    flaky_ = std::make_shared<FlakyListingTransport>(DefaultTransport(false));
    dates_ = std::make_shared<DateCapturingTransport>(flaky_);
    client_ = NewTestClient(moto.Endpoint(), dates_);
    adapter_ = ps3::NewS3ClientAdapter(client_);
    ASSERT_FALSE(client_->MakeBucket(ctx_, "src"));
    ASSERT_FALSE(client_->MakeBucket(ctx_, "dst"));
  }

  void PutRaw(const std::string& bucket, const std::string& key, const std::string& body) {
    StringReader r(body);
    ASSERT_TRUE(client_->PutObject(ctx_, bucket, key, r, static_cast<int64_t>(body.size()), {}));
  }

  std::string Read(const std::string& bucket, const std::string& key) {
    auto o = client_->GetObject(ctx_, bucket, key, {});
    // Failures come back as angle-bracketed text, so an EXPECT_EQ on the result shows the error
    // instead of aborting the test.
    if (!o) return "<" + o.error().Text() + ">";
    auto all = ReadAll(**o);
    (void)(*o)->Close();
    return all ? *all : "<read failed>";
  }

  std::shared_ptr<Sink> NewDst(const std::string& bucket, const std::string& prefix = "") {
    return NewSink(bucket, prefix, adapter_, ps3::NewS3CoreAdapter(client_), false);
  }

  Context ctx_;
  std::shared_ptr<FlakyListingTransport> flaky_;
  std::shared_ptr<DateCapturingTransport> dates_;
  std::shared_ptr<ps3::Client> client_;
  std::shared_ptr<ps3::S3ClientAdapter> adapter_;
};

// The source has 240 keys k000 to k239 under data/. The expected list leaves out the directory
// marker data/dir/ and database/y, so the prefix "data" matches only keys under data/. Keys come
// back relative to the prefix. A page size of 7 forces many listing pages.
TEST_F(S3EndpointsTest, ListsAFewHundredObjectsInSmallPagesAndResumesAfterFailures) {
  std::vector<std::string> want;
  for (int i = 0; i < 240; ++i) {
    std::string key = fmt::format("k{:03}", i);
    PutRaw("src", "data/" + key, "x");
    want.push_back(key);
  }
  PutRaw("src", "data/dir/", "");
  PutRaw("src", "database/y", "y");
  auto source = NewSource(adapter_, "src", "data");
  source->SetListPageSize(7);
  source->SetSleeper([](const Context& ctx, Duration) { return ctx.Err(); });
  source->SetListConfig(std::make_shared<TransferListConfig>(1));

  Chan<ports::ObjectHeader> all(1000);
  ASSERT_FALSE(source->List(ctx_, {}, all));
  EXPECT_EQ(Drain(all), want);

  // Lists from k100 and breaks the store after 50 objects.
  auto list_breaking = [&](int failures, Chan<ports::ObjectHeader>& out) {
    ports::ListInput in;
    in.StartAfter = "k099";
    // Held through a shared_ptr because the lambda is not mutable: a plain int captured by value
    // could not be incremented inside it.
    auto delivered = std::make_shared<int>(0);
    in.RPSWait = [this, delivered, failures] {
      if (++*delivered == 50) flaky_->failures = failures;
      return Error();
    };
    return source->List(ctx_, in, out);
  };
  // Starting after k099 leaves 140 keys, k100 through k239.
  const std::vector<std::string> tail(want.begin() + 100, want.end());

  // One failed page: the listing goes on after the last key it delivered.
  Chan<ports::ObjectHeader> resumed(1000);
  ASSERT_FALSE(list_breaking(1, resumed));
  EXPECT_EQ(Drain(resumed), tail);
  // Zero left shows the single fault was actually consumed, so one listing request really failed
  // and was retried.
  EXPECT_EQ(flaky_->failures, 0);

  // The store stays down: the listing gives up and says where to go on from.
  Chan<ports::ObjectHeader> out(1000);
  Error err = list_breaking(1000, out);
  auto got = Drain(out);
  const auto* el = As<ports::ErrList>(err);
  ASSERT_NE(el, nullptr) << err.Text();
  EXPECT_EQ(err.Text(), "injected listing fault");
  // At least the 50 keys sent before the faults were armed; keys from pages fetched earlier may
  // come after them.
  ASSERT_GE(got.size(), 50u);
  EXPECT_EQ(el->ResumeFrom.StartAfter, got.back());

  // Heals the store and continues from ResumeFrom. Both runs joined must equal the tail exactly,
  // with no gaps and no duplicates.
  flaky_->failures = 0;
  Chan<ports::ObjectHeader> rest(1000);
  ASSERT_FALSE(source->List(ctx_, el->ResumeFrom, rest));
  auto second = Drain(rest);
  got.insert(got.end(), second.begin(), second.end());
  EXPECT_EQ(got, tail);
}

TEST_F(S3EndpointsTest, PrefixAndMatchExpressionFilters) {
  // q/d.txt lies outside the prefix. The match runs on keys relative to "p/", and sub/c.txt shows
  // that the listing goes into subdirectories.
  for (const char* key : {"p/a.txt", "p/b.log", "p/sub/c.txt", "q/d.txt"}) PutRaw("src", key, "z");
  auto source = NewSource(adapter_, "src", "p/");
  ports::ListInput in;
  in.MatchExpr = R"(\.txt$)";
  Chan<ports::ObjectHeader> out(10);
  ASSERT_FALSE(source->List(ctx_, in, out));
  EXPECT_THAT(Drain(out), ElementsAre("a.txt", "sub/c.txt"));
}

// The setup gives a three versions, b two versions plus a delete marker, c one version, and n a
// pre-versioning "null" version plus a newer one.
TEST_F(S3EndpointsTest, VersionedListingOpenByVersionAndDestinationVersions) {
  PutRaw("src", "n", "written before versioning");
  ASSERT_FALSE(client_->SetBucketVersioning(ctx_, "src", "Enabled"));
  PutRaw("src", "n", "newer");
  for (const char* body : {"a1", "a2", "a3"}) PutRaw("src", "a", body);
  PutRaw("src", "b", "b1");
  PutRaw("src", "b", "b2");
  ASSERT_FALSE(client_->RemoveObject(ctx_, "src", "b", ""));
  PutRaw("src", "c", "c1");

  auto source = NewSource(adapter_, "src", "");
  ports::ListInput in;
  // The "all" filter yields every version and every delete marker of each key.
  in.VersionFilter = ports::VersionFilter{"all", Instant(), Duration(0)};
  Chan<ports::ObjectHeader> out(100);
  ASSERT_FALSE(source->List(ctx_, in, out));
  std::map<std::string, std::vector<ports::ObjectHeader>> by_key;
  while (auto h = out.TryRecv()) by_key[h->Key].push_back(*h);
  ASSERT_EQ(by_key["a"].size(), 3u);
  ASSERT_EQ(by_key["b"].size(), 3u);
  ASSERT_EQ(by_key["c"].size(), 1u);
  int markers = 0;
  for (const auto& h : by_key["b"]) markers += h.IsDeleteMarker ? 1 : 0;
  EXPECT_EQ(markers, 1);
  // Newest version first; the oldest is still readable by its id.
  const auto& a = by_key["a"];
  EXPECT_TRUE(a[0].IsLatest);
  // Versions come newest first, so a[2] is the first write, "a1".
  auto old = source->OpenVersion(ctx_, "a", a[2].VersionID, std::nullopt);
  ASSERT_TRUE(old) << old.error().Text();
  EXPECT_EQ(ReadAll(*old->Body).value(), "a1");
  EXPECT_EQ(old->Header.VersionID, a[2].VersionID);
  (void)old->Body->Close();
  auto latest = source->Open(ctx_, "a", std::nullopt);
  ASSERT_TRUE(latest);
  EXPECT_EQ(ReadAll(*latest->Body).value(), "a3");
  (void)latest->Body->Close();

  // Version "null" is the object written before versioning, not the latest.
  auto null_version = source->OpenVersion(ctx_, "n", "null", std::nullopt);
  ASSERT_TRUE(null_version) << null_version.error().Text();
  EXPECT_EQ(ReadAll(*null_version->Body).value(), "written before versioning");
  (void)null_version->Body->Close();

  // The destination's view of one key: its versions, no delete markers.
  auto versions = NewDst("src")->ListVersions(ctx_, "b");
  ASSERT_TRUE(versions) << versions.error().Text();
  ASSERT_EQ(versions->size(), 2u);
  for (const auto& v : *versions) EXPECT_EQ(v.Key, "b");

  // The listing's latest-only form skips deleted keys.
  Chan<ports::ObjectHeader> current(10);
  ASSERT_FALSE(source->List(ctx_, {}, current));
  // b is gone because its latest entry is the delete marker. The rest come in key order.
  EXPECT_THAT(Drain(current), ElementsAre("a", "c", "n"));
}

// With its last argument false, Put refuses to overwrite an existing key; true replaces it. Keys
// are stored under the sink's prefix, so "k" becomes backup/k.
TEST_F(S3EndpointsTest, ConditionalPutRefusedAndServerTime) {
  auto sink = NewDst("dst", "backup/");
  StringReader first("one");
  auto h = sink->Put(ctx_, "k", first, 3, {{"content-type", "text/x"}, {"owner", "me"}}, {}, false);
  ASSERT_TRUE(h) << h.error().Text();
  StringReader second("two");
  auto refused = sink->Put(ctx_, "k", second, 3, {}, {}, false);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(Is(refused.error(), ports::ErrDestinationExists()));
  // The refusal is at once ErrDestinationExists and a PartialUploadError.
  EXPECT_NE(As<PartialUploadError>(refused.error()), nullptr);
  EXPECT_EQ(Read("dst", "backup/k"), "one");
  StringReader third("three");
  ASSERT_TRUE(sink->Put(ctx_, "k", third, 5, {}, {}, true));
  EXPECT_EQ(Read("dst", "backup/k"), "three");

  // Stat's outer result reports errors and its inner value reports whether the key exists, so a
  // missing key is a successful empty answer.
  auto st = sink->Stat(ctx_, "k");
  ASSERT_TRUE(st && *st);
  EXPECT_EQ((*st)->Size, 5);
  EXPECT_FALSE(*sink->Stat(ctx_, "missing"));

  auto source = NewSource(adapter_, "dst", "backup");
  // The server clock is read from the Date headers seen by the capturing transport; it only has to
  // be within five minutes of the local clock.
  source->SetServerClock(NewServerClockReader(dates_));
  auto now = source->ServerTime(ctx_);
  ASSERT_TRUE(now) << now.error().Text();
  EXPECT_LT(std::chrono::abs(now->Sub(Instant::Now())), std::chrono::minutes(5));
}

TEST_F(S3EndpointsTest, MultipartUploadWithSidecarsAndAbort) {
  auto sink = NewDst("dst");
  const std::string a(1500, 'a'), b = "tail";
  // 1504 is the total size of the two parts, 1500 + 4. The hint of 5'242'880 equals 5 MiB.
  auto up = sink->CreateMultipart(ctx_, "big", 1504, {{"owner", "me"}}, {{"t", "1"}}, false);
  ASSERT_TRUE(up) << up.error().Text();
  EXPECT_EQ(up->PartSizeHint, 5'242'880);
  StringReader ra(a), rb(b);
  auto e1 = sink->UploadPart(ctx_, "big", up->UploadID, 1, ra, 1500);
  auto e2 = sink->UploadPart(ctx_, "big", up->UploadID, 2, rb, 4);
  ASSERT_TRUE(e1 && e2);
  auto parts = sink->ListParts(ctx_, "big", up->UploadID, 1);
  ASSERT_TRUE(parts) << parts.error().Text();
  EXPECT_EQ(*parts, (std::map<int32_t, std::string>{{1, *e1}, {2, *e2}}));
  auto done = sink->CompleteMultipart(ctx_, "big", up->UploadID, {{1, *e1}, {2, *e2}});
  ASSERT_TRUE(done) << done.error().Text();
  // A multipart ETag holds a dash before its part count, so it is not the body's MD5.
  EXPECT_NE(done->ETag.find('-'), std::string::npos);
  EXPECT_EQ(Read("dst", "big"), a + b);

  const std::string md5 = Md5Hex(a + b);
  // WriteChecksum makes big.md5, and the "abc" version makes big.v.abc.md5. After this, Stat and
  // Open report the MD5 even though the ETag is not one.
  ASSERT_FALSE(sink->WriteChecksum(ctx_, "big", md5));
  ASSERT_FALSE(sink->WriteVersionedChecksum(ctx_, "big", "abc", md5));
  ASSERT_FALSE(sink->WriteVersionedChecksum(ctx_, "big", "null", md5));
  auto st = sink->Stat(ctx_, "big");
  ASSERT_TRUE(st && *st);
  EXPECT_EQ((*st)->Md5, md5);
  auto opened = NewSource(adapter_, "dst", "")->Open(ctx_, "big", std::nullopt);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->Header.Md5, md5);
  EXPECT_EQ(opened->Header.Tags, (ports::StringMap{{"t", "1"}}));
  (void)opened->Body->Close();

  Chan<ports::ObjectHeader> out(10);
  ASSERT_FALSE(NewSource(adapter_, "dst", "")->List(ctx_, {}, out));
  // The "null" version's checksum added no key of its own to the listing.
  EXPECT_THAT(Drain(out), ElementsAre("big", "big.md5", "big.v.abc.md5"));
  EXPECT_EQ(Read("dst", "big.md5"), md5);

  // A guarded upload over an existing key is refused before it starts.
  auto refused = sink->CreateMultipart(ctx_, "big", 10, {}, {}, false);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(Is(refused.error(), ports::ErrDestinationExists()));

  auto other = sink->CreateMultipart(ctx_, "other", 10, {}, {}, false);
  ASSERT_TRUE(other);
  ASSERT_FALSE(sink->AbortMultipart(ctx_, "other", other->UploadID));
  // After abort, listing the upload's parts fails.
  EXPECT_FALSE(sink->ListParts(ctx_, "other", other->UploadID, 1000));
}

// The guard is checked again at completion. A competing write that lands after initiation makes
// completion fail, and the competing object survives.
TEST_F(S3EndpointsTest, GuardedMultipartNeverReplacesAnObjectThatAppearsMeanwhile) {
  auto sink = NewDst("dst");
  auto up = sink->CreateMultipart(ctx_, "race", 4, {}, {}, false);
  ASSERT_TRUE(up) << up.error().Text();
  StringReader part("mine");
  auto etag = sink->UploadPart(ctx_, "race", up->UploadID, 1, part, 4);
  ASSERT_TRUE(etag);
  PutRaw("dst", "race", "theirs");
  auto done = sink->CompleteMultipart(ctx_, "race", up->UploadID, {{1, *etag}});
  ASSERT_FALSE(done);
  EXPECT_TRUE(Is(done.error(), ports::ErrDestinationExists()));
  EXPECT_EQ(Read("dst", "race"), "theirs");
}

TEST_F(S3EndpointsTest, RetentionAndLegalHoldReachAnObjectLockBucket) {
  // The true argument creates the bucket with object lock, which is why the Put below returns a
  // version id.
  ASSERT_FALSE(client_->MakeBucket(ctx_, "locked", true));
  auto sink = NewDst("locked");
  EXPECT_EQ(sink->IsObjectLockEnabled(ctx_), true);
  EXPECT_EQ(NewDst("dst")->IsObjectLockEnabled(ctx_), false);
  StringReader body("locked content");
  auto h = sink->Put(ctx_, "k", body, 14, {}, {}, false);
  ASSERT_TRUE(h) << h.error().Text();
  ASSERT_FALSE(h->VersionID.empty());
  // Retention runs for one day, now plus 86,400 seconds.
  const Instant until = Instant::FromUnix(Instant::Now().Unix() + 86'400);
  ASSERT_FALSE(sink->SetRetention(ctx_, "k", h->VersionID, "GOVERNANCE", until));
  ASSERT_FALSE(sink->SetLegalHold(ctx_, "k", h->VersionID, "ON"));
  ASSERT_FALSE(sink->PutVersionTags(ctx_, "k", h->VersionID, {{"tag", "v"}}));
  ASSERT_FALSE(sink->WriteVersionedChecksum(ctx_, "k", "src-v1", Md5Hex("locked content")));
  ps3::GetObjectOptions opts;
  opts.version_id = h->VersionID;
  auto st = client_->StatObject(ctx_, "locked", "k", opts);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->retention_mode, "GOVERNANCE");
  EXPECT_EQ(st->retain_until.Unix(), until.Unix());
  EXPECT_EQ(st->legal_hold, "ON");
  EXPECT_EQ(client_->GetObjectTagging(ctx_, "locked", "k", h->VersionID),
            (ps3::StringMap{{"tag", "v"}}));
  // A versioned checksum is stored at key.v.<version>.md5 and holds the MD5 of the body.
  EXPECT_EQ(Read("locked", "k.v.src-v1.md5"), Md5Hex("locked content"));
  // Let the reset remove the object.
  ASSERT_FALSE(sink->SetLegalHold(ctx_, "k", h->VersionID, "OFF"));
}

// A loopback peer answering object-lock reads and a refused multipart
// initiation as S3 documents them.
class S3StubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& srv = stub_.server();
    // Handles object paths. HEAD returns 404, so the key looks absent. ?versioning returns an
    // empty config. Key "none" returns 404 with NoSuchObjectLockConfiguration. Retention and
    // legal-hold return fixed XML. Anything else gets 400, so an unexpected request fails the
    // test.
    srv.Get(R"(/bkt/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      const std::string key = req.matches[1];
      if (req.method == "HEAD") {
        res.status = 404;
      } else if (req.has_param("versioning")) {
        res.set_content("<VersioningConfiguration/>", "application/xml");
      } else if (key == "none") {
        res.status = 404;
        res.set_content(NoLock(), "application/xml");
      } else if (req.has_param("retention")) {
        res.set_content(
            "<Retention><Mode>COMPLIANCE</Mode>"
            "<RetainUntilDate>2031-02-03T04:05:06.000Z</RetainUntilDate></Retention>",
            "application/xml");
      } else if (req.has_param("legal-hold")) {
        res.set_content("<LegalHold><Status>ON</Status></LegalHold>", "application/xml");
      } else {
        res.status = 400;
      }
    });
    // At bucket level, versioning reads as Suspended.
    srv.Get("/bkt", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      res.set_content(
          "<VersioningConfiguration><Status>Suspended</Status></VersioningConfiguration>",
          "application/xml");
    });
    // Every POST, such as a multipart initiation, is refused with 412 PreconditionFailed.
    srv.Post(R"(/bkt/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      res.status = 412;
      res.set_content(
          "<Error><Code>PreconditionFailed</Code><Message>At least one of the pre-conditions "
          "you specified did not hold</Message></Error>",
          "application/xml");
    });
    stub_.Start();
    client_ = NewTestClient(stub_.Endpoint(), DefaultTransport(false));
    adapter_ = ps3::NewS3ClientAdapter(client_);
  }

  static std::string NoLock() {
    return "<Error><Code>NoSuchObjectLockConfiguration</Code>"
           "<Message>The specified object does not have a ObjectLock configuration</Message>"
           "</Error>";
  }

  void Record(const httplib::Request& req) {
    // Handlers run on the server's threads while the test reads the log, so both sides take the
    // lock.
    std::lock_guard<std::mutex> l(mu_);
    std::string q;
    // Records only parameter names, in httplib's sorted multimap order, so "?retention&versionId"
    // does not depend on the version id's value.
    for (const auto& [k, v] : req.params) q += (q.empty() ? "?" : "&") + k;
    requests_.push_back(req.method + " " + req.path + q +
                        (req.has_header("If-None-Match")
                             ? " If-None-Match:" + req.get_header_value("If-None-Match")
                             : ""));
  }

  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> l(mu_);
    return requests_;
  }

  Context ctx_;
  HttpStub stub_;
  std::shared_ptr<ps3::Client> client_;
  std::shared_ptr<ps3::S3ClientAdapter> adapter_;
  std::mutex mu_;
  std::vector<std::string> requests_;
};

TEST_F(S3StubTest, SourceReadsRetentionAndLegalHold) {
  auto source = NewSource(adapter_, "bkt", "p");
  auto lock = source->GetObjectLock(ctx_, "k", "v1");
  ASSERT_TRUE(lock) << lock.error().Text();
  EXPECT_EQ(lock->RetentionMode, "COMPLIANCE");
  // The millisecond XML date comes back in RFC3339 form without fractional seconds.
  EXPECT_EQ(lock->RetainUntilDate.RFC3339(), "2031-02-03T04:05:06Z");
  EXPECT_EQ(lock->LegalHold, "ON");
  // The source's prefix "p" puts the key at p/k.
  EXPECT_THAT(Requests(),
              ElementsAre("GET /bkt/p/k?retention&versionId", "GET /bkt/p/k?legal-hold&versionId"));

  source = NewSource(adapter_, "bkt", "");
  // A 404 carrying NoSuchObjectLockConfiguration counts as "no lock": every field is empty and no
  // error is returned.
  lock = source->GetObjectLock(ctx_, "none", "null");
  ASSERT_TRUE(lock) << lock.error().Text();
  EXPECT_EQ(lock->RetentionMode, "");
  EXPECT_TRUE(lock->RetainUntilDate.IsZero());
  EXPECT_EQ(lock->LegalHold, "");
}

TEST_F(S3StubTest, RefusedMultipartInitiationIsAnExistingDestination) {
  auto sink = NewSink("bkt", "", adapter_, ps3::NewS3CoreAdapter(client_), false);
  auto up = sink->CreateMultipart(ctx_, "k", 10, {}, {}, false);
  ASSERT_FALSE(up);
  EXPECT_TRUE(Is(up.error(), ports::ErrDestinationExists()));
  // The error keeps the 412 status while also matching ErrDestinationExists.
  EXPECT_EQ(ps3::ErrorStatus(up.error()), 412);
  // The sink checks versioning, then HEADs the key, then starts the upload with If-None-Match: *
  // so the server itself enforces the guard.
  EXPECT_THAT(Requests(), ElementsAre("GET /bkt?versioning", "HEAD /bkt/k",
                                      "POST /bkt/k?uploads If-None-Match:*"));
}

}  // namespace
}  // namespace velkor::s3
