/*
 * Tests the S3 source against a fake client, with a recording sleeper so that retry pauses cost no
 * real time and a fake observability sink counting `source_list_retry`. Listing tests push headers
 * into a bounded channel and check three things: which relative keys arrive, how failed passes are
 * retried or resumed, and what resume point an ErrList carries. They also cover version filters,
 * the match regexp, request pacing and cancellation. The remaining tests cover key naming, Open
 * with ranges, tags and multipart checksum sidecars, object-lock reads, the bucket access check
 * and server time.
 */
#include "transfer/infra/s3/source.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "support/fakes.hpp"
#include "support/s3_fakes.hpp"
#include "transfer/infra/ratelimit/limiters.hpp"

namespace velkor::s3 {
namespace {

namespace ps3 = platform::s3;
using ::testing::ElementsAre;
using velkor::testing::FakeObservability;
using velkor::testing::FakeS3Client;
using velkor::testing::ManualClock;
using velkor::testing::RecordingSleeper;
using velkor::testing::S3Error;

// Builds a listing entry with size 3 and a quoted ETag. By default it is the latest, non-marker
// version with mtime 1000.
ps3::ObjectInfo Entry(std::string key, std::string version = "", bool latest = true,
                      bool marker = false, Instant mtime = Instant::FromUnix(1'000)) {
  ps3::ObjectInfo e;
  e.key = std::move(key);
  e.size = 3;
  e.etag = "\"abc\"";
  e.last_modified = mtime;
  e.version_id = std::move(version);
  e.is_latest = latest;
  e.is_delete_marker = marker;
  return e;
}

// Reports a fixed server Date and whether it parsed, for the ServerTime tests.
class FixedClock : public ServerClockReader {
 public:
  explicit FixedClock(std::pair<Instant, bool> v) : v_(v) {}
  std::pair<Instant, bool> LastServerDate() const override { return v_; }

 private:
  std::pair<Instant, bool> v_;
};

class S3SourceTest : public ::testing::Test {
 protected:
  // The source uses prefix "p/". Retry pauses go to `sleeper_` instead of sleeping, and retry
  // counts go to `observ_`.
  void SetUp() override {
    source_ = NewSource(client_, "bkt", "p/");
    source_->SetSleeper(sleeper_.AsSleeper());
    source_->SetObserv(NewPortCounter(observ_));
  }

  // Lists into an unbounded queue and returns the delivered keys.
  std::vector<std::string> ListKeys(const ports::ListInput& in, Error* err = nullptr) {
    // The capacity is far above any listing here, so List never blocks on a full queue.
    Chan<ports::ObjectHeader> out(10'000);
    Error e = source_->List(ctx_, in, out);
    if (err) *err = e;
    std::vector<std::string> keys;
    while (auto h = out.TryRecv()) {
      // Versioned headers are rendered as "key@version"; unversioned ones as the bare key.
      keys.push_back(h->Key + (h->VersionID.empty() ? "" : "@" + h->VersionID));
    }
    return keys;
  }

  // Builds a version filter with the given mode and since-instant and a zero duration.
  static ports::ListInput Versioned(std::string mode = "all", Instant since = Instant()) {
    ports::ListInput in;
    in.VersionFilter = ports::VersionFilter{std::move(mode), since, Duration(0)};
    return in;
  }

  Context ctx_;
  std::shared_ptr<FakeS3Client> client_ = std::make_shared<FakeS3Client>();
  std::shared_ptr<FakeObservability> observ_ = std::make_shared<FakeObservability>();
  RecordingSleeper sleeper_;
  std::shared_ptr<Source> source_;
};

// For ObjectName, a slash is added only when the prefix lacks one ("data" + "x" = "data/x"), and
// "p//" + "/a" stays "p///a". RelativeKey strips the prefix and leading slashes ("p//a/b" under
// "p/" gives "a/b"). AbsoluteKey collapses the joint to one slash ("p//" + "/a" = "p/a").
TEST(S3SourceKeysTest, NameRules) {
  struct Case {
    std::string prefix, key, name, listed, rel, abs;
  };
  const std::vector<Case> cases = {
      {"", "a/b", "a/b", "a/b", "a/b", "a/b"},
      {"data", "x", "data/x", "data/x", "x", "data/x"},
      {"p/", "a/b", "p/a/b", "p//a/b", "a/b", "p/a/b"},
      {"p//", "/a", "p///a", "p//a", "a", "p/a"},
  };
  for (const auto& c : cases) {
    Source s(nullptr, "bkt", c.prefix);
    EXPECT_EQ(s.ObjectName(c.key), c.name) << c.prefix;
    EXPECT_EQ(s.RelativeKey(c.listed), c.rel) << c.prefix;
    EXPECT_EQ(s.AbsoluteKey(c.key), c.abs) << c.prefix;
  }
  // An empty key stays empty even with a prefix.
  EXPECT_EQ(Source(nullptr, "b", "p").AbsoluteKey(""), "");
}

// The prefix "data" is listed as "data/", so "database/y" is excluded. The folder marker
// "data/dir/" is skipped. A plain listing is one recursive pass without versions.
TEST_F(S3SourceTest, ListsUnderThePrefixAsAFolderWithoutFolderMarkers) {
  source_ = NewSource(client_, "bkt", "data");
  client_->listing = {Entry("data/dir/"), Entry("data/dir/file"), Entry("data/x"),
                      Entry("database/y")};
  EXPECT_THAT(ListKeys({}), ElementsAre("dir/file", "x"));
  ASSERT_EQ(client_->ListCalls().size(), 1u);
  EXPECT_EQ(client_->ListCalls()[0].prefix, "data/");
  EXPECT_TRUE(client_->ListCalls()[0].recursive);
  EXPECT_FALSE(client_->ListCalls()[0].with_versions);
}

// Listed attributes are copied onto the header with quotes stripped from the ETag. Metadata keys
// are lower-cased, and the content type joins them as "content-type".
TEST_F(S3SourceTest, HeadersCarryTheListedAttributes) {
  auto e = Entry("p/k", "v1", true, false, Instant::FromUnix(5));
  e.storage_class = "STANDARD";
  e.user_metadata = {{"Owner", "x"}};
  e.content_type = "text/plain";
  client_->listing = {e};
  Chan<ports::ObjectHeader> out(4);
  ASSERT_FALSE(source_->List(ctx_, Versioned(), out));
  auto h = out.TryRecv();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->Key, "k");
  EXPECT_EQ(h->ETag, "abc");
  EXPECT_EQ(h->Size, 3);
  EXPECT_EQ(h->ModTime, Instant::FromUnix(5));
  EXPECT_EQ(h->StorageClass, "STANDARD");
  EXPECT_EQ(h->VersionID, "v1");
  EXPECT_TRUE(h->IsLatest);
  EXPECT_EQ(h->Metadata, (ports::StringMap{{"owner", "x"}, {"content-type", "text/plain"}}));
}

// The relative start-after "/a/b" is sent as "p/a/b", so "a/b" itself is not delivered.
TEST_F(S3SourceTest, StartAfterIsTakenBelowThePrefix) {
  client_->listing = {Entry("p/a/b"), Entry("p/a/c")};
  ports::ListInput in;
  in.StartAfter = "/a/b";
  EXPECT_THAT(ListKeys(in), ElementsAre("a/c"));
  EXPECT_EQ(client_->ListCalls()[0].start_after, "p/a/b");
}

// An unversioned listing without a start-after that fails before delivering anything returns at
// once. The ErrList wraps the client error with an empty resume point, and no retry is counted.
TEST_F(S3SourceTest, FirstPageFailureGivesUpAtOnce) {
  client_->listing = {Entry("p/a"), Entry("p/b")};
  client_->list_fail_after = {0};
  Error err;
  EXPECT_TRUE(ListKeys({}, &err).empty());
  const auto* el = As<ports::ErrList>(err);
  ASSERT_NE(el, nullptr);
  EXPECT_EQ(err.Text(), "connection reset");
  EXPECT_TRUE(Is(err, client_->list_error));
  EXPECT_EQ(el->ResumeFrom.StartAfter, "");
  EXPECT_EQ(client_->ListCalls().size(), 1u);
  EXPECT_EQ(observ_->CounterTotal("source_list_retry"), 0);
}

// After "a" and "b" are delivered, the failed pass is resumed from "p/b", the full name of the
// last key sent. Because progress was made, it resumes with no pause and counts one retry.
TEST_F(S3SourceTest, FailureAfterProgressResumesAfterTheLastKeyWithoutPause) {
  client_->listing = {Entry("p/a"), Entry("p/b"), Entry("p/c")};
  client_->list_fail_after = {2};
  Error err;
  EXPECT_THAT(ListKeys({}, &err), ElementsAre("a", "b", "c"));
  EXPECT_FALSE(err);
  ASSERT_EQ(client_->ListCalls().size(), 2u);
  EXPECT_EQ(client_->ListCalls()[1].start_after, "p/b");
  EXPECT_TRUE(sleeper_.Delays().empty());
  EXPECT_EQ(observ_->CounterTotal("source_list_retry"), 1);
}

// A versioned listing, or one given a start-after key, that keeps failing
// without delivering anything.
class S3SourceNoProgressTest : public S3SourceTest, public ::testing::WithParamInterface<bool> {};

// With the default setting there are four passes, three of them counted as retries, and the
// recorded pauses are 100 ms then 250 ms. The ErrList resume point repeats the caller's input
// (start-after, match expression and version filter) but drops the request limiter.
TEST_P(S3SourceNoProgressTest, EndsAtTheFourthPassAfterGrowingPauses) {
  const bool versioned = GetParam();
  client_->listing = {Entry("p/a", "v1"), Entry("p/b", "v1")};
  client_->list_fail_after = {0, 0, 0, 0, 0};
  ports::ListInput in = versioned ? Versioned() : ports::ListInput{};
  if (!versioned) in.StartAfter = "0";
  in.MatchExpr = ".";
  Error err;
  EXPECT_TRUE(ListKeys(in, &err).empty());
  const auto* el = As<ports::ErrList>(err);
  ASSERT_NE(el, nullptr);
  EXPECT_EQ(client_->ListCalls().size(), 4u);
  EXPECT_THAT(sleeper_.Delays(),
              ElementsAre(std::chrono::milliseconds(100), std::chrono::milliseconds(250)));
  EXPECT_EQ(observ_->CounterTotal("source_list_retry"), 3);
  EXPECT_EQ(el->ResumeFrom.StartAfter, versioned ? "" : "0");
  EXPECT_EQ(el->ResumeFrom.MatchExpr, ".");
  EXPECT_EQ(el->ResumeFrom.VersionFilter.has_value(), versioned);
  EXPECT_FALSE(el->ResumeFrom.RPSWait);
}

INSTANTIATE_TEST_SUITE_P(VersionedOrResumed, S3SourceNoProgressTest, ::testing::Bool());

// A setting of 1 allows two passes in total, one more than the setting, just as the default 3
// allows four. A null config or a null provider falls back to 3, and 0 is raised to 1.
TEST_F(S3SourceTest, ListingRetrySettingBoundsThePasses) {
  client_->listing = {Entry("p/a", "v1")};
  client_->list_fail_after = {0, 0, 0, 0, 0};
  source_->SetListConfig(
      FallbackListConfig([] { return std::make_shared<const TransferListConfig>(1); }));
  Error err;
  ListKeys(Versioned(), &err);
  EXPECT_NE(As<ports::ErrList>(err), nullptr);
  EXPECT_EQ(client_->ListCalls().size(), 2u);

  EXPECT_EQ(FallbackListConfig(nullptr)->MaxConsecutiveErrors(), 3);
  EXPECT_EQ(FallbackListConfig([] { return nullptr; })->MaxConsecutiveErrors(), 3);
  EXPECT_EQ(TransferListConfig(0).MaxConsecutiveErrors(), 1);
}

// A versioned pass cannot resume by key, so the retry relists from the start with versions. The 10
// entries already sent are skipped, and exactly 30 distinct key@version pairs arrive.
TEST_F(S3SourceTest, VersionedRetryRelistsAndDropsWhatWasSent) {
  for (int i = 0; i < 15; ++i) {
    client_->listing.push_back(Entry(fmt::format("p/k{:02}", i), "v1"));
    client_->listing.push_back(Entry(fmt::format("p/k{:02}", i), "v0", false));
  }
  client_->list_fail_after = {10};
  Error err;
  auto keys = ListKeys(Versioned(), &err);
  EXPECT_FALSE(err);
  ASSERT_EQ(keys.size(), 30u);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 30u);
  ASSERT_EQ(client_->ListCalls().size(), 2u);
  EXPECT_TRUE(client_->ListCalls()[1].start_after.empty());
  EXPECT_TRUE(client_->ListCalls()[1].with_versions);
}

// Each new version of the same key counts as progress. Every failing pass therefore retries
// without a pause, and the fifth pass, which has no scheduled failure, completes all 10.
TEST_F(S3SourceTest, VersionsOfOneKeyCountAsProgress) {
  for (int i = 9; i >= 0; --i) client_->listing.push_back(Entry("p/k", "v" + std::to_string(i)));
  // Every pass fails after two more versions than the pass before.
  client_->list_fail_after = {2, 4, 6, 8};
  Error err;
  EXPECT_EQ(ListKeys(Versioned(), &err).size(), 10u);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(client_->ListCalls().size(), 5u);
  EXPECT_TRUE(sleeper_.Delays().empty());
}

// "since" keeps versions modified after t, delete markers included. "asof" keeps, per key, the
// version current at t: new.txt@v1 from 1500, not v2 from 3000. new.log has nothing before t.
// "latest" keeps latest entries without version IDs, matching a plain listing.
TEST_F(S3SourceTest, VersionFiltersAndMatchExpression) {
  const Instant t = Instant::FromUnix(2'000);
  client_->listing = {
      Entry("p/old.txt", "v1", true, false, Instant::FromUnix(1'000)),
      Entry("p/new.txt", "v2", true, false, Instant::FromUnix(3'000)),
      Entry("p/new.txt", "v1", false, false, Instant::FromUnix(1'500)),
      Entry("p/new.log", "m1", false, true, Instant::FromUnix(2'500)),
  };
  EXPECT_THAT(ListKeys(Versioned("since", t)), ElementsAre("new.txt@v2", "new.log@m1"));
  EXPECT_THAT(ListKeys(Versioned("asof", t)), ElementsAre("old.txt@v1", "new.txt@v1"));
  EXPECT_THAT(ListKeys(Versioned("latest")), ElementsAre("old.txt", "new.txt"));
  EXPECT_THAT(ListKeys({}), ElementsAre("old.txt", "new.txt"));
  ports::ListInput in = Versioned("all");
  in.MatchExpr = R"(\.txt$)";
  EXPECT_THAT(ListKeys(in), ElementsAre("old.txt@v1", "new.txt@v2", "new.txt@v1"));

  // An invalid regexp fails as a plain error with the shown prefix, not as an ErrList, since there
  // is nothing to resume.
  in.MatchExpr = "(";
  Error err;
  ListKeys(in, &err);
  EXPECT_THAT(err.Text(), ::testing::StartsWith("invalid --match regexp: "));
  EXPECT_EQ(As<ports::ErrList>(err), nullptr);
}

TEST_F(S3SourceTest, RequestLimiterPacesTheListing) {
  for (int i = 0; i < 6; ++i) client_->listing.push_back(Entry("p/k" + std::to_string(i)));
  ManualClock clock;
  RecordingSleeper limiter_sleeper(&clock);
  // The limiter allows 2 requests per second and runs on a manual clock, so its waits are only
  // recorded.
  auto rps = ratelimit::NewRPS(ctx_, 2, clock.AsClock(), limiter_sleeper.AsSleeper());
  ports::ListInput in;
  in.RPSWait = [&] { return rps->Wait(); };
  EXPECT_EQ(ListKeys(in).size(), 6u);
  // A burst of two, then one object every half second.
  Duration waited{0};
  for (Duration d : limiter_sleeper.Delays()) waited += d;
  EXPECT_EQ(waited, std::chrono::seconds(2));
}

// The limiter fails before the second object, so only "a" is delivered. The cancellation is
// returned inside an ErrList that resumes after "a", and no further pass is made.
TEST_F(S3SourceTest, LimiterFailureStopsTheListingWithoutRetry) {
  client_->listing = {Entry("p/a"), Entry("p/b")};
  int calls = 0;
  ports::ListInput in;
  in.RPSWait = [&]() -> Error { return ++calls == 2 ? ErrCanceled() : Error(); };
  Error err;
  EXPECT_THAT(ListKeys(in, &err), ElementsAre("a"));
  EXPECT_TRUE(Is(err, ErrCanceled()));
  ASSERT_NE(As<ports::ErrList>(err), nullptr);
  EXPECT_EQ(As<ports::ErrList>(err)->ResumeFrom.StartAfter, "a");
  EXPECT_EQ(client_->ListCalls().size(), 1u);
}

TEST_F(S3SourceTest, CancelledContextReleasesAFullQueue) {
  client_->listing = {Entry("p/a"), Entry("p/b")};
  auto [ctx, cancel] = WithCancel(ctx_);
  // With room for one header, the lister blocks after queuing "a". Cancelling must unblock that
  // send, and the ErrList resumes after "a".
  Chan<ports::ObjectHeader> out(1);
  Error err;
  // The lambda takes its own copy of the cancellable context.
  std::jthread lister([&, c = ctx] { err = source_->List(c, {}, out); });
  while (out.Len() == 0) std::this_thread::yield();
  cancel();
  lister.join();
  EXPECT_TRUE(Is(err, ErrCanceled()));
  ASSERT_NE(As<ports::ErrList>(err), nullptr);
  EXPECT_EQ(As<ports::ErrList>(err)->ResumeFrom.StartAfter, "a");
}

// ByteRange{4, 0} yields the single byte at offset 4 of "hello world" ("o"), while Size still
// reports the full 11 bytes. The "-2" ETag triggers the sidecar read after the body and tags, and
// the trailing newline is trimmed.
TEST_F(S3SourceTest, OpenReadsTheObjectWithTagsAndMultipartChecksum) {
  client_->AddObject("p/k", "hello world", {}, "\"aaaa-2\"");
  client_->AddObject("p/k.md5", "5eb63bbbe01eeed093cb22bb8f5acdc3\n");
  auto o = source_->Open(ctx_, "k", ports::ByteRange{4, 0});
  ASSERT_TRUE(o) << o.error().Text();
  EXPECT_EQ(ReadAll(*o->Body).value(), "o");
  EXPECT_EQ(o->Header.Key, "k");
  EXPECT_EQ(o->Header.Size, 11);
  EXPECT_EQ(o->Header.ETag, "aaaa-2");
  EXPECT_EQ(o->Header.Md5, "5eb63bbbe01eeed093cb22bb8f5acdc3");
  EXPECT_THAT(client_->Calls(),
              ElementsAre("GetObject p/k", "GetObjectTags p/k", "GetObject p/k.md5"));

  // Opening a version reads that version's tags but not the sidecar, so Md5 is empty and the
  // sidecar call count stays at 1.
  auto v = source_->OpenVersion(ctx_, "k", "v7", std::nullopt);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Header.VersionID, "v7");
  EXPECT_EQ(v->Header.Md5, "");
  EXPECT_EQ(client_->CountCalls("GetObjectTags p/k@v7"), 1);
  EXPECT_EQ(client_->CountCalls("GetObject p/k.md5"), 1);

  // A negative range start is rejected.
  EXPECT_FALSE(source_->Open(ctx_, "k", ports::ByteRange{-1, 3}));
}

// A 403 on tags is tolerated and leaves the tags empty, but a 500 fails the open. Skipping tags
// avoids the tag call entirely, so the 500 no longer matters.
TEST_F(S3SourceTest, OpenToleratesMissingTagPermissionOnly) {
  client_->AddObject("p/k", "x");
  client_->tags_error = S3Error(403, "AccessDenied");
  auto o = source_->Open(ctx_, "k", std::nullopt);
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->Header.Tags.empty());

  client_->tags_error = S3Error(500, "InternalError");
  EXPECT_FALSE(source_->Open(ctx_, "k", std::nullopt));

  source_->SetSkipTags(true);
  EXPECT_TRUE(source_->Open(ctx_, "k", std::nullopt));
}

// Retention and legal hold are read for the given version. A 404 on either leaves its fields
// empty. Other errors name the relative key and version, and when both reads fail, the retention
// error is the one reported.
TEST_F(S3SourceTest, ObjectLockReadsRetentionAndLegalHold) {
  client_->retention = {"GOVERNANCE", Instant::FromUnix(9'000)};
  client_->legal_hold = "ON";
  auto l = source_->GetObjectLock(ctx_, "k", "v1");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->RetentionMode, "GOVERNANCE");
  EXPECT_EQ(l->RetainUntilDate, Instant::FromUnix(9'000));
  EXPECT_EQ(l->LegalHold, "ON");
  EXPECT_EQ(client_->CountCalls("GetObjectRetention p/k@v1"), 1);

  client_->retention_error = S3Error(404, "NoSuchObjectLockConfiguration");
  client_->legal_hold_error = S3Error(404, "ObjectLockConfigurationNotFoundError");
  l = source_->GetObjectLock(ctx_, "k", "v1");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->RetentionMode, "");
  EXPECT_TRUE(l->RetainUntilDate.IsZero());
  EXPECT_EQ(l->LegalHold, "");

  client_->legal_hold_error = S3Error(403, "AccessDenied");
  l = source_->GetObjectLock(ctx_, "k", "v1");
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().Text(), "get legal hold k@v1: AccessDenied");
  client_->retention_error = S3Error(500, "InternalError");
  EXPECT_EQ(source_->GetObjectLock(ctx_, "k", "v1").error().Text(),
            "get retention k@v1: InternalError");
}

// CheckAccess separates a missing bucket from an unreachable one. ServerTime needs a clock and a
// reachable bucket before it returns the clock's value. The clock's false flag becomes an error
// rather than a zero time.
TEST_F(S3SourceTest, CheckAccessAndServerTime) {
  EXPECT_FALSE(source_->CheckAccess(ctx_));
  client_->bucket_exists = false;
  EXPECT_EQ(source_->CheckAccess(ctx_).Text(),
            "source bucket \"bkt\" does not exist or is not accessible");
  client_->bucket_exists = Fail(Error::New("dial failed"));
  EXPECT_EQ(source_->CheckAccess(ctx_).Text(), "cannot reach source bucket \"bkt\": dial failed");
  EXPECT_EQ(source_->ServerTime(ctx_).error().Text(), "source server clock is not configured");
  source_->SetServerClock(std::make_shared<FixedClock>(std::pair{Instant::FromUnix(7), true}));
  EXPECT_EQ(source_->ServerTime(ctx_).error().Text(),
            "cannot reach source bucket \"bkt\" to read server time: dial failed");
  client_->bucket_exists = true;
  EXPECT_EQ(source_->ServerTime(ctx_), Instant::FromUnix(7));
  source_->SetServerClock(std::make_shared<FixedClock>(std::pair{Instant(), false}));
  EXPECT_EQ(source_->ServerTime(ctx_).error().Text(),
            "source server did not return a parseable Date header");
}

}  // namespace
}  // namespace velkor::s3
