/*
 * Tests the S3 sink against a fake client and a fake multipart core that share one object store,
 * so objects written through either are visible through `client_`. Most tests check the options
 * recorded for each put, create or complete call, such as the `if_none_match` guard, content type,
 * metadata and tags. Others check the resulting bodies and how S3 errors map to destination-exists
 * or partial-upload errors. Further cases cover key joining, when the create-only guard applies,
 * part and version listing, checksum sidecars, and lock, tag and delete-marker calls.
 */
#include "transfer/infra/s3/sink.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/s3_fakes.hpp"
#include "transfer/infra/s3/client.hpp"

namespace velkor::s3 {
namespace {

namespace ps3 = platform::s3;
using ::testing::ElementsAre;
using velkor::testing::FakeS3Client;
using velkor::testing::FakeS3Core;
using velkor::testing::S3Error;

// Fixture with one sink on bucket "bkt" with an empty prefix and the override flag off. The core
// wraps `client_`, so multipart completions and plain puts land in the same store.
class S3SinkTest : public ::testing::Test {
 protected:
  // The declared size is the body length, tags are empty, and `overwrite` defaults to false, so
  // the create-only guard applies unless the sink lifts it some other way.
  Result<ports::ObjectHeader> Put(const std::string& key, const std::string& body,
                                  bool overwrite = false, const ports::StringMap& metadata = {}) {
    StringReader r(body);
    return sink_->Put(ctx_, key, r, static_cast<int64_t>(body.size()), metadata, {}, overwrite);
  }

  Context ctx_;
  std::shared_ptr<FakeS3Client> client_ = std::make_shared<FakeS3Client>();
  std::shared_ptr<FakeS3Core> core_ = std::make_shared<FakeS3Core>(client_);
  std::shared_ptr<Sink> sink_ = NewSink("bkt", "", client_, core_, false);
};

// One trailing slash of the prefix is removed before joining. "backup/" with "/a/b.txt" gives
// "backup/a/b.txt", and "backup" with "a" gives "backup/a". "backup//" keeps one slash and gives
// "backup//a/b.txt". An empty prefix leaves the key untouched, leading slash included.
TEST(S3SinkKeysTest, FullKeyRemovesOneTrailingSlashOfThePrefix) {
  EXPECT_EQ(Sink("b", "backup/", nullptr, nullptr, false).FullKey("/a/b.txt"), "backup/a/b.txt");
  EXPECT_EQ(Sink("b", "backup", nullptr, nullptr, false).FullKey("a"), "backup/a");
  EXPECT_EQ(Sink("b", "backup//", nullptr, nullptr, false).FullKey("/a/b.txt"), "backup//a/b.txt");
  EXPECT_EQ(Sink("b", "", nullptr, nullptr, false).FullKey("/a/b.txt"), "/a/b.txt");
}

// The refusal comes from the server-side precondition, because the put is still sent with
// `if_none_match` "*". The error is both destination-exists and a PartialUploadError whose
// Declared is the 4 bytes of "new!", carries status 412, and leaves "old" in place.
TEST_F(S3SinkTest, GuardedPutOverAnExistingKeyIsRefusedAsExisting) {
  client_->AddObject("k", "old");
  auto r = Put("k", "new!");
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ports::ErrDestinationExists()));
  const auto* pe = As<PartialUploadError>(r.error());
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->Declared, 4);
  EXPECT_EQ(ps3::ErrorStatus(r.error()), 412);
  EXPECT_EQ(client_->Get("k")->Body, "old");
  EXPECT_EQ(client_->Puts().back().second.if_none_match, "*");
}

// Each case puts the same key twice. The first put always succeeds; the second fails only while
// the guard is on. A failing versioning query counts as unversioned, so the guard stays.
TEST_F(S3SinkTest, GuardIsLiftedByOverwriteOverrideVersionedRunOrVersionedBucket) {
  struct Case {
    const char* name;
    bool overwrite, override_, versioned_run;
    Result<bool> bucket_versioned;
    bool guarded;
  };
  const std::vector<Case> cases = {
      {"none", false, false, false, false, true},
      {"overwrite flag", true, false, false, false, false},
      {"override", false, true, false, false, false},
      {"versioned run", false, false, true, false, false},
      {"versioned bucket", false, false, false, true, false},
      {"versioning query fails", false, false, false, Fail(Error::New("boom")), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = std::make_shared<FakeS3Client>();
    client->versioning_enabled = c.bucket_versioned;
    // The prefix "pre" has no trailing slash, so keys are sent as "pre/k".
    auto sink = NewSink("bkt", "pre", client, std::make_shared<FakeS3Core>(client), c.override_);
    sink->SetVersioned(c.versioned_run);
    for (int i = 0; i < 2; ++i) {
      StringReader r("data");
      auto h = sink->Put(ctx_, "k", r, 4, {}, {}, c.overwrite);
      // When the guard is off, both puts succeed and the second silently replaces the first.
      EXPECT_EQ(h.has_value(), !c.guarded || i == 0);
      EXPECT_EQ(client->Puts().back().second.if_none_match, c.guarded ? "*" : "");
      EXPECT_EQ(client->Puts().back().first, "pre/k");
    }
    // The bucket is asked once per sink, and only when nothing else decides.
    EXPECT_EQ(client->CountCalls("BucketVersioningEnabled"),
              c.overwrite || c.override_ || c.versioned_run ? 0 : 1);
  }
}

// Metadata is split: a "Content-Type" entry in any letter case becomes the content type, entries
// with an empty key are dropped, and the rest go to user metadata. The returned header reports the
// body size and the version ID given by the fake.
TEST_F(S3SinkTest, PutReturnsTheUploadHeaderAndMapsContentType) {
  auto h = Put("k", "abc", false, {{"Content-Type", "text/html"}, {"owner", "x"}, {"", "dropped"}});
  ASSERT_TRUE(h) << h.error().Text();
  EXPECT_EQ(h->Key, "k");
  EXPECT_EQ(h->Size, 3);
  EXPECT_EQ(h->ETag, "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(h->VersionID, "v1");
  const auto opts = client_->Puts().back().second;
  EXPECT_EQ(opts.content_type, "text/html");
  EXPECT_EQ(opts.user_metadata, (ps3::StringMap{{"owner", "x"}}));

  // Even with an empty value, "content-type" never reaches user metadata, which stays empty.
  ASSERT_TRUE(Put("k2", "abc", false, {{"content-type", ""}}));
  EXPECT_EQ(client_->Puts().back().second.content_type, "");
  EXPECT_TRUE(client_->Puts().back().second.user_metadata.empty());
}

// A non-412 failure is not treated as destination-exists, and its text ends with the bytes sent
// against the bytes declared: 5 of 5 for "12345".
TEST_F(S3SinkTest, FailedPutReportsTheBytesSent) {
  client_->put_errors["k"] = S3Error(500, "InternalError");
  auto r = Put("k", "12345");
  ASSERT_FALSE(r);
  EXPECT_FALSE(Is(r.error(), ports::ErrDestinationExists()));
  EXPECT_EQ(r.error().Text(), "InternalError (sent 5 of 5 bytes)");
}

// A guarded multipart upload checks the key before creating the upload, so a refusal records no
// create call. Both the create and the complete carry `if_none_match` "*". If another writer
// creates the key mid-upload, completion fails as destination-exists and the racing body survives.
TEST_F(S3SinkTest, GuardedMultipartChecksTheKeyFirstAndCompletesCreateOnly) {
  client_->AddObject("exists", "old");
  auto refused = sink_->CreateMultipart(ctx_, "exists", 10, {}, {}, false);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(Is(refused.error(), ports::ErrDestinationExists()));
  EXPECT_TRUE(core_->CreateOptions().empty());

  auto up = sink_->CreateMultipart(ctx_, "new", 10, {{"a", "b"}}, {{"t", "1"}}, false);
  ASSERT_TRUE(up) << up.error().Text();
  // The part-size hint is always the sink's own constant, whatever size was declared (10 here).
  EXPECT_EQ(up->PartSizeHint, kSinkPartSize);
  EXPECT_EQ(core_->CreateOptions().back().if_none_match, "*");
  EXPECT_EQ(core_->CreateOptions().back().user_tags, (ps3::StringMap{{"t", "1"}}));
  StringReader part("hello");
  auto etag = sink_->UploadPart(ctx_, "new", up->UploadID, 1, part, 5);
  ASSERT_TRUE(etag);
  EXPECT_EQ(*etag, "5d41402abc4b2a76b9719d911017c592");
  // Someone else writes the key while the parts go up.
  client_->AddObject("new", "racing writer");
  auto done = sink_->CompleteMultipart(ctx_, "new", up->UploadID, {{1, *etag}});
  ASSERT_FALSE(done);
  EXPECT_TRUE(Is(done.error(), ports::ErrDestinationExists()));
  EXPECT_EQ(core_->CompleteOptions().back().if_none_match, "*");
  EXPECT_EQ(client_->Get("new")->Body, "racing writer");
}

// A 412 on initiation maps to destination-exists but is not a PartialUploadError, since no bytes
// were sent. With overwrite on, a 500 stays an ordinary error, no key check runs, and both create
// and complete go unguarded.
TEST_F(S3SinkTest, MultipartInitiationRefusalAndUnguardedUploads) {
  core_->create_error = S3Error(412, "PreconditionFailed");
  auto r = sink_->CreateMultipart(ctx_, "k", 1, {}, {}, false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ports::ErrDestinationExists()));
  EXPECT_EQ(As<PartialUploadError>(r.error()), nullptr);

  core_->create_error = S3Error(500, "InternalError");
  r = sink_->CreateMultipart(ctx_, "k", 1, {}, {}, true);
  ASSERT_FALSE(r);
  EXPECT_FALSE(Is(r.error(), ports::ErrDestinationExists()));

  // An empty Error clears the injected create failure.
  core_->create_error = Error();
  client_->AddObject("k", "old");
  auto up = sink_->CreateMultipart(ctx_, "k", 1, {}, {}, true);
  ASSERT_TRUE(up);
  EXPECT_EQ(core_->CreateOptions().back().if_none_match, "");
  StringReader part("new");
  auto etag = sink_->UploadPart(ctx_, "k", up->UploadID, 1, part, 3);
  auto h = sink_->CompleteMultipart(ctx_, "k", up->UploadID, {{1, *etag}});
  ASSERT_TRUE(h) << h.error().Text();
  EXPECT_EQ(core_->CompleteOptions().back().if_none_match, "");
  EXPECT_EQ(client_->Get("k")->Body, "new");
  // The returned ETag has its surrounding quotes stripped.
  EXPECT_EQ(h->ETag.find('"'), std::string::npos);

  // A key check that fails for another reason than absence stops the upload.
  client_->get_error = S3Error(403, "AccessDenied");
  // Overwrite is off again, so the key check runs. Its 403 is returned with the status intact
  // instead of being read as absence.
  r = sink_->CreateMultipart(ctx_, "other", 1, {}, {}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(ps3::ErrorStatus(r.error()), 403);
}

// Each page gives its entries, a truncation flag and the next marker. Calls use markers 0, 2 and
// 3. The third page returns marker 3 again, so the loop stops there even though the page says more
// follow. A later entry for the same part number replaces an earlier one (2 ends as "e2b"), and
// the quotes are removed.
TEST_F(S3SinkTest, ListPartsFollowsMarkersAndStopsOnARepeatedOne) {
  core_->part_pages = {
      {{{1, "\"e1\"", 5, {}}, {2, "\"e2\"", 5, {}}}, true, 2},
      {{{3, "\"e3\"", 5, {}}, {2, "\"e2b\"", 5, {}}}, true, 3},
      {{{4, "\"e4\"", 5, {}}}, true, 3},
  };
  auto parts = sink_->ListParts(ctx_, "k", "u", 2);
  ASSERT_TRUE(parts);
  EXPECT_EQ(*parts, (std::map<int32_t, std::string>{{1, "e1"}, {2, "e2b"}, {3, "e3"}, {4, "e4"}}));
  EXPECT_THAT(core_->PartMarkers(), ElementsAre(0, 2, 3));
}

// The listing asks for the full key "p/a" as a non-recursive, versioned prefix, so "p/a/b" and
// "p/ab" also come back and must be filtered out by exact key match. The "dm" entry, which is both
// latest and a delete marker, is absent from the result. Returned keys are relative ("a") and
// ETags unquoted.
TEST_F(S3SinkTest, ListVersionsKeepsOnlyVersionsOfExactlyTheKey) {
  auto v = [](std::string key, std::string id, bool latest, bool marker) {
    ps3::ObjectInfo e;
    e.key = std::move(key);
    e.version_id = std::move(id);
    e.is_latest = latest;
    e.is_delete_marker = marker;
    e.etag = "\"x\"";
    return e;
  };
  client_->listing = {v("p/a", "dm", true, true), v("p/a", "v2", false, false),
                      v("p/a", "v1", false, false), v("p/a/b", "v9", true, false),
                      v("p/ab", "v8", true, false)};
  sink_ = NewSink("bkt", "p/", client_, core_, false);
  auto list = sink_->ListVersions(ctx_, "a");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].VersionID, "v2");
  EXPECT_EQ((*list)[0].Key, "a");
  EXPECT_EQ((*list)[0].ETag, "x");
  EXPECT_EQ((*list)[1].VersionID, "v1");
  EXPECT_EQ(client_->ListCalls().back().prefix, "p/a");
  EXPECT_FALSE(client_->ListCalls().back().recursive);
  EXPECT_TRUE(client_->ListCalls().back().with_versions);

  // When the listing fails partway, ListVersions returns an error rather than the entries gathered
  // so far.
  client_->list_fail_after = {-1, 1};
  EXPECT_FALSE(sink_->ListVersions(ctx_, "a"));
}

// The "<key>.md5" sidecar is fetched only when the ETag contains '-'. A trailing newline is
// trimmed, and a sidecar of up to 128 bytes is accepted; the 200-byte one yields an empty Md5.
// User metadata comes from the object itself in every case.
TEST_F(S3SinkTest, StatReadsTheSidecarOfMultipartObjectsOnly) {
  const std::string md5 = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* name;
    std::string etag;
    std::optional<std::string> sidecar;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"plain etag", "\"abc\"", md5, ""},
      {"multipart without sidecar", "\"abc-2\"", std::nullopt, ""},
      {"multipart with sidecar", "\"abc-2\"", md5 + "\n", md5},
      {"sidecar of 128 bytes", "\"abc-2\"", std::string(128, 'a'), std::string(128, 'a')},
      {"sidecar too long", "\"abc-2\"", std::string(200, 'a'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = std::make_shared<FakeS3Client>();
    ps3::ObjectInfo info;
    info.user_metadata = {{"owner", "x"}};
    client->AddObject("k", "body", info, c.etag);
    if (c.sidecar) client->AddObject("k.md5", *c.sidecar);
    // Stat works here with a null core.
    Sink sink("bkt", "", client, nullptr, false);
    auto h = sink.Stat(ctx_, "k");
    // The outer result must succeed and the inner optional must hold a header.
    ASSERT_TRUE(h && *h);
    EXPECT_EQ((*h)->Md5, c.want);
    EXPECT_EQ((*h)->Metadata, (ports::StringMap{{"owner", "x"}}));
    EXPECT_EQ(client->CountCalls("GetObject k.md5"), c.etag.find('-') == std::string::npos ? 0 : 1);
  }
  // A missing object is a successful result with an empty optional. A 403 on the same lookup is an
  // error instead.
  auto missing = sink_->Stat(ctx_, "none");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_FALSE(*sink_->StatVersion(ctx_, "none", "v1"));
  client_->get_error = S3Error(403, "AccessDenied");
  EXPECT_FALSE(sink_->Stat(ctx_, "none"));
}

// Sidecar names are "<full key>.md5" or "<full key>.v.<version>.md5". Version "null" falls back to
// the plain name ("pre/c.md5"). Every sidecar write is plain text with no guard, so the fourth
// write over an existing sidecar still succeeds, and all four puts are recorded.
TEST_F(S3SinkTest, SidecarsAreNamedByVersionAndWrittenUnconditionally) {
  sink_ = NewSink("bkt", "pre/", client_, core_, false);
  const std::string md5 = "0123456789abcdef0123456789abcdef";
  ASSERT_FALSE(sink_->WriteChecksum(ctx_, "a/b.txt", md5));
  ASSERT_FALSE(sink_->WriteVersionedChecksum(ctx_, "a/b.txt", "abc", md5));
  ASSERT_FALSE(sink_->WriteVersionedChecksum(ctx_, "c", "null", md5));
  ASSERT_FALSE(sink_->WriteChecksum(ctx_, "a/b.txt", md5));
  auto puts = client_->Puts();
  ASSERT_EQ(puts.size(), 4u);
  EXPECT_EQ(puts[0].first, "pre/a/b.txt.md5");
  EXPECT_EQ(puts[1].first, "pre/a/b.txt.v.abc.md5");
  EXPECT_EQ(puts[2].first, "pre/c.md5");
  for (const auto& [name, opts] : puts) {
    EXPECT_EQ(opts.content_type, "text/plain");
    EXPECT_EQ(opts.if_none_match, "");
    EXPECT_EQ(opts.content_md5_hex.size(), 32u);
  }
  EXPECT_EQ(client_->Get("pre/a/b.txt.md5")->Body, md5);

  client_->put_errors["pre/x.md5"] = S3Error(500, "InternalError");
  // Write failures name the sidecar object and keep the put's own message, including the byte
  // counts.
  EXPECT_EQ(sink_->WriteChecksum(ctx_, "x", md5).Text(),
            "checksum sidecar pre/x.md5: InternalError (sent 32 of 32 bytes)");
  client_->put_errors["pre/x.v.7.md5"] = S3Error(500, "InternalError");
  EXPECT_EQ(sink_->WriteVersionedChecksum(ctx_, "x", "7", md5).Text(),
            "versioned checksum sidecar pre/x.v.7.md5: InternalError (sent 32 of 32 bytes)");
}

// A lock configuration of "Enabled" reads as true, and a 404 "not found" reads as false without
// error. A 403 makes the result an error. In the recorded calls, tags for "v1" with an empty map
// send nothing, and "null" is passed through as a version ID. The delete marker is a remove with
// an empty version ID.
TEST_F(S3SinkTest, LockTagsAndDeleteMarkers) {
  EXPECT_EQ(sink_->IsObjectLockEnabled(ctx_), false);
  client_->lock_config = ps3::ObjectLockConfig{"Enabled", "", 0, ""};
  EXPECT_EQ(sink_->IsObjectLockEnabled(ctx_), true);
  client_->lock_config = Fail(S3Error(404, "ObjectLockConfigurationNotFoundError"));
  EXPECT_EQ(sink_->IsObjectLockEnabled(ctx_), false);
  client_->lock_config = Fail(S3Error(403, "AccessDenied"));
  EXPECT_FALSE(sink_->IsObjectLockEnabled(ctx_));

  client_->AddObject("k", "x");
  ASSERT_FALSE(sink_->SetRetention(ctx_, "k", "v1", "COMPLIANCE", Instant::FromUnix(0)));
  ASSERT_FALSE(sink_->SetLegalHold(ctx_, "k", "v1", "ON"));
  ASSERT_FALSE(sink_->PutVersionTags(ctx_, "k", "v1", {}));
  ASSERT_FALSE(sink_->PutVersionTags(ctx_, "k", "null", {{"a", "1"}}));
  auto marker = sink_->PutDeleteMarker(ctx_, "k");
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->Key, "k");
  EXPECT_THAT(
      client_->Calls(),
      ElementsAre("GetObjectLockConfig", "GetObjectLockConfig", "GetObjectLockConfig",
                  "GetObjectLockConfig", "PutObjectRetention k@v1 COMPLIANCE 1970-01-01T00:00:00Z",
                  "PutObjectLegalHold k@v1 ON", "PutObjectTags k@null", "RemoveObject k@"));
  EXPECT_TRUE(sink_->IsMultipartSupported());
  EXPECT_TRUE(sink_->IsVersioningSupported());
  EXPECT_TRUE(sink_->IsObjectLockSupported());
  // Keys containing control bytes are accepted.
  EXPECT_TRUE(sink_->IsKeySupported("any\x01key"));
}

}  // namespace
}  // namespace velkor::s3
