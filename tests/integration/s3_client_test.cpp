// The S3 client against moto_server on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "platform/md5.hpp"
#include "platform/s3/adapters.hpp"
#include "platform/s3/client.hpp"
#include "support/moto_server.hpp"
#include "transfer/infra/s3/client.hpp"

namespace velkor::platform::s3 {
namespace {

using velkor::testing::MotoServer;
using velkor::testing::SharedMotoServer;

// A seekable body of `size` bytes of a fixed pattern, produced on the fly.
class PatternReader : public Reader, public Seeker {
 public:
  explicit PatternReader(int64_t size) : size_(size) {}
  // Byte at absolute offset p is (p*7)%251, so content depends only on position; for example, p=40
  // gives 29. Once pos_ reaches size_ every read returns EOF, even after a seek past the end.
  IoResult Read(std::span<char> buf) override {
    if (pos_ >= size_) return {0, ErrEOF()};
    size_t n =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), size_ - pos_));
    for (size_t i = 0; i < n; ++i)
      buf[i] = static_cast<char>((pos_ + static_cast<int64_t>(i)) * 7 % 251);
    pos_ += static_cast<int64_t>(n);
    return {n, Error()};
  }
  // Moves relative to the start, the current position or the end. Reading from the new position
  // replays the same bytes, because the content depends only on offset.
  Result<int64_t> Seek(int64_t offset, Whence whence) override {
    int64_t base = whence == Whence::kStart ? 0 : whence == Whence::kCurrent ? pos_ : size_;
    pos_ = base + offset;
    return pos_;
  }

 private:
  int64_t size_;
  int64_t pos_ = 0;
};

// Fills the aggregate in field order: prefix, recursive, with_versions, start_after, max_keys. A
// max_keys of 0 names no page size and leaves paging to the server.
ListObjectsOptions ListOpts(std::string prefix, bool recursive, bool with_versions,
                            std::string start_after, int max_keys) {
  return ListObjectsOptions{std::move(prefix), recursive, with_versions, std::move(start_after),
                            max_keys};
}

// Returns the whole pattern as a string, for comparing with what comes back from the server.
std::string Pattern(int64_t size) {
  PatternReader r(size);
  return *ReadAll(r);
}

// Static credentials, plain HTTP and region us-east-1. The key pair can be overridden for the
// signature test.
std::shared_ptr<Client> NewTestClient(const std::string& endpoint, std::string ak = "test",
                                      std::string sk = "test") {
  ClientOptions o;
  o.creds = std::make_shared<Credentials>(NewStaticProvider(ak, sk, ""));
  o.secure = false;
  o.region = "us-east-1";
  auto c = Client::New(endpoint, o);
  EXPECT_TRUE(c.has_value());
  return *c;
}

class S3ClientTest : public ::testing::Test {
 protected:
  // Resetting the shared server gives each test an empty server with one bucket, "bkt".
  void SetUp() override {
    MotoServer& moto = SharedMotoServer();
    ASSERT_TRUE(moto.Running());
    ASSERT_FALSE(moto.Reset());
    client_ = NewTestClient(moto.Endpoint());
    ASSERT_FALSE(client_->MakeBucket(ctx_, "bkt"));
  }

  // The declared size is always the body length.
  Result<UploadInfo> Put(const std::string& key, const std::string& body,
                         const PutObjectOptions& opts = {}, const std::string& bucket = "bkt") {
    StringReader r(body);
    return client_->PutObject(ctx_, bucket, key, r, static_cast<int64_t>(body.size()), opts);
  }

  // Closes the object after reading it and returns any open or read error as the result.
  Result<std::string> Get(const std::string& key, const GetObjectOptions& opts = {}) {
    auto obj = client_->GetObject(ctx_, "bkt", key, opts);
    if (!obj) return Fail(obj.error());
    auto all = ReadAll(**obj);
    (void)(*obj)->Close();
    return all;
  }

  Context ctx_;
  std::shared_ptr<Client> client_;
};

// A bucket never configured for versioning reports an empty string. The adapter maps "Enabled" to
// true and "Suspended" to false. A missing bucket returns 404 with NoSuchBucket.
TEST_F(S3ClientTest, BucketsAndVersioningStatus) {
  EXPECT_EQ(client_->BucketExists(ctx_, "bkt"), true);
  EXPECT_EQ(client_->BucketExists(ctx_, "missing"), false);
  EXPECT_EQ(client_->GetBucketVersioning(ctx_, "bkt"), "");
  ASSERT_FALSE(client_->SetBucketVersioning(ctx_, "bkt", "Enabled"));
  EXPECT_EQ(client_->GetBucketVersioning(ctx_, "bkt"), "Enabled");
  auto adapter = NewS3ClientAdapter(client_);
  EXPECT_EQ(adapter->BucketVersioningEnabled(ctx_, "bkt"), true);
  ASSERT_FALSE(client_->SetBucketVersioning(ctx_, "bkt", "Suspended"));
  EXPECT_EQ(adapter->BucketVersioningEnabled(ctx_, "bkt"), false);
  auto missing = client_->GetBucketVersioning(ctx_, "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(ErrorStatus(missing.error()), 404);
  EXPECT_EQ(ErrorCode(missing.error()), "NoSuchBucket");
}

// Keys with double slashes, spaces, '+', '%', '=', non-ASCII, a dot segment and a tilde must
// round-trip unchanged through request encoding. Each put's ETag is the quoted hex MD5 of the
// body, and the tags read back must equal those sent.
TEST_F(S3ClientTest, PutStatGetWithMetadataTagsAndAwkwardKeys) {
  PutObjectOptions opts;
  opts.content_type = "text/html";
  opts.user_metadata = {{"owner", "ann"}};
  opts.user_tags = {{"team", "blue sky"}, {"tier", "a+b"}};
  for (const std::string key : {"plain.txt", "dir//a b+c%d=e/ü €.txt", "x/./y", "~tilde"}) {
    SCOPED_TRACE(key);
    auto put = Put(key, "hello world", opts);
    ASSERT_TRUE(put.has_value()) << put.error().Text();
    EXPECT_EQ(put->etag, "\"" + Md5Hex("hello world") + "\"");
    auto st = client_->StatObject(ctx_, "bkt", key, {});
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    EXPECT_EQ(st->size, 11);
    EXPECT_EQ(st->etag, put->etag);
    EXPECT_EQ(st->content_type, "text/html");
    EXPECT_EQ(st->user_metadata["owner"], "ann");
    EXPECT_FALSE(st->last_modified.IsZero());
    EXPECT_EQ(Get(key), "hello world");
    auto tags = client_->GetObjectTagging(ctx_, "bkt", key, "");
    ASSERT_TRUE(tags.has_value()) << tags.error().Text();
    EXPECT_EQ(*tags, opts.user_tags);
  }
  // The listing gives the keys back exactly.
  auto stream = client_->ListObjects(ctx_, "bkt", ListOpts("", true, false, "", 0));
  std::vector<std::string> keys;
  ObjectInfo o;
  while (stream->Next(o)) {
    ASSERT_FALSE(o.err) << o.err.Text();
    keys.push_back(o.key);
  }
  // Listing order is by key bytes: "dir//…" comes before "plain.txt", then "x/./y", and '~' sorts
  // last.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"dir//a b+c%d=e/ü €.txt", "plain.txt", "x/./y", "~tilde"}));

  // A missing key gives 404 with NoSuchKey for both stat and get.
  auto missing = client_->StatObject(ctx_, "bkt", "nope", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(ErrorStatus(missing.error()), 404);
  EXPECT_EQ(ErrorCode(missing.error()), "NoSuchKey");
  auto get_missing = client_->GetObject(ctx_, "bkt", "nope", {});
  ASSERT_FALSE(get_missing.has_value());
  EXPECT_EQ(ErrorCode(get_missing.error()), "NoSuchKey");
}

// (100,100) reads one byte and (10,19) reads ten, since the end is inclusive. (990,0) reads to the
// end and (0,-5) reads the last five bytes.
TEST_F(S3ClientTest, RangedReads) {
  std::string body = Pattern(1000);
  ASSERT_TRUE(Put("r", body).has_value());
  struct Case {
    int64_t start, end;
    std::string want;
  };
  for (const Case& c : {Case{100, 100, body.substr(100, 1)}, Case{10, 19, body.substr(10, 10)},
                        Case{990, 0, body.substr(990)}, Case{0, -5, body.substr(995)}}) {
    SCOPED_TRACE(c.start);
    GetObjectOptions opts;
    ASSERT_FALSE(opts.SetRange(c.start, c.end));
    auto obj = client_->GetObject(ctx_, "bkt", "r", opts);
    ASSERT_TRUE(obj.has_value()) << obj.error().Text();
    // Stat reports the full object size of 1000, not the length of the range.
    EXPECT_EQ((*obj)->Stat().size, 1000);
    EXPECT_EQ(*ReadAll(**obj), c.want);
  }
  GetObjectOptions bad;
  // A start after the end is refused before any request is sent.
  EXPECT_TRUE(bad.SetRange(5, 2));
}

// With If-None-Match "*", the second put is refused with 412 and the first body is kept.
TEST_F(S3ClientTest, ConditionalPutIsRefusedWith412) {
  PutObjectOptions create_only;
  create_only.if_none_match = "*";
  ASSERT_TRUE(Put("once", "first", create_only).has_value());
  auto again = Put("once", "second", create_only);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(ErrorStatus(again.error()), 412);
  EXPECT_EQ(Get("once"), "first");
}

// With versioning enabled, two puts give two distinct version ids. A remove without a version id
// then adds a delete marker, so a plain stat returns 404 while the old version stays readable by
// its id.
TEST_F(S3ClientTest, VersionsDeleteMarkersAndVersionedReads) {
  ASSERT_FALSE(client_->SetBucketVersioning(ctx_, "bkt", "Enabled"));
  auto v1 = Put("k", "one");
  auto v2 = Put("k", "two");
  ASSERT_TRUE(v1.has_value() && v2.has_value());
  ASSERT_FALSE(v1->version_id.empty());
  ASSERT_NE(v1->version_id, v2->version_id);
  ASSERT_TRUE(Put("k2", "other").has_value());
  // k2 makes the versioned listing mix in another key, which the loop below skips.
  ASSERT_FALSE(client_->RemoveObject(ctx_, "bkt", "k", ""));

  GetObjectOptions old;
  old.version_id = v1->version_id;
  EXPECT_EQ(Get("k", old), "one");
  auto st = client_->StatObject(ctx_, "bkt", "k", old);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->version_id, v1->version_id);
  EXPECT_EQ(ErrorStatus(client_->StatObject(ctx_, "bkt", "k", {}).error()), 404);

  // Paged two entries at a time.
  auto stream = client_->ListObjects(ctx_, "bkt", ListOpts("", true, true, "", 2));
  // Expects k's two versions plus its one delete marker, each with its own id, across pages of
  // two.
  int versions = 0, markers = 0;
  std::set<std::string> ids;
  ObjectInfo o;
  while (stream->Next(o)) {
    ASSERT_FALSE(o.err) << o.err.Text();
    if (o.key != "k") continue;
    (o.is_delete_marker ? markers : versions)++;
    ids.insert(o.version_id);
  }
  EXPECT_EQ(versions, 2);
  EXPECT_EQ(markers, 1);
  EXPECT_EQ(ids.size(), 3u);

  // Removing by version id deletes that version for good, so the versioned stat now fails.
  ASSERT_FALSE(client_->RemoveObject(ctx_, "bkt", "k", v1->version_id));
  EXPECT_FALSE(client_->StatObject(ctx_, "bkt", "k", old).has_value());
}

// Seven keys make paging with small page sizes cross several requests.
TEST_F(S3ClientTest, ListingPagesPrefixesAndStartAfter) {
  for (const char* k : {"a/1", "a/2", "a/3", "b/1", "c", "d", "e"})
    ASSERT_TRUE(Put(k, k).has_value());
  auto collect = [&](ListObjectsOptions o) {
    std::vector<std::string> keys;
    auto s = client_->ListObjects(ctx_, "bkt", o);
    ObjectInfo info;
    while (s->Next(info)) {
      EXPECT_FALSE(info.err) << info.err.Text();
      keys.push_back(info.key);
    }
    return keys;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(collect(ListOpts("", true, false, "", 2)),
            (V{"a/1", "a/2", "a/3", "b/1", "c", "d", "e"}));
  // start_after is exclusive, so listing after "b/1" begins at "c".
  EXPECT_EQ(collect(ListOpts("", true, false, "b/1", 2)), (V{"c", "d", "e"}));
  EXPECT_EQ(collect(ListOpts("a/", true, false, "", 1)), (V{"a/1", "a/2", "a/3"}));
  auto top = collect(ListOpts("", false, false, "", 0));
  // A non-recursive listing returns top-level objects first and then the common prefixes "a/" and
  // "b/".
  EXPECT_EQ(top, (V{"c", "d", "e", "a/", "b/"}));

  // A missing bucket yields exactly one entry whose err is NoSuchBucket, and then the stream ends.
  auto missing = client_->ListObjects(ctx_, "missing", ListOpts("", true, false, "", 0));
  ObjectInfo info;
  ASSERT_TRUE(missing->Next(info));
  EXPECT_EQ(ErrorCode(info.err), "NoSuchBucket");
  EXPECT_FALSE(missing->Next(info));
  // An adapter built on a null client yields an empty listing.
  EXPECT_FALSE(NewS3ClientAdapter(nullptr)->ListObjects(ctx_, "bkt", {})->Next(info));
}

// The 5000-byte body goes up in 2000-byte parts: 2000, 2000 and 1000. Metadata given when the
// upload is created must end up on the finished object.
TEST_F(S3ClientTest, MultipartUploadCycle) {
  PutObjectOptions opts;
  opts.user_metadata = {{"origin", "mp"}};
  auto core = NewS3CoreAdapter(client_);
  auto id = core->NewMultipartUpload(ctx_, "bkt", "big", opts);
  ASSERT_TRUE(id.has_value()) << id.error().Text();
  std::string body = Pattern(5000);
  std::vector<CompletePart> parts;
  for (int n = 1; n <= 3; ++n) {
    // Part n starts at (n-1)*2000; substr clips the third part to 1000 bytes.
    std::string chunk = body.substr(static_cast<size_t>(n - 1) * 2000, 2000);
    StringReader r(chunk);
    auto part =
        core->PutObjectPart(ctx_, "bkt", "big", *id, n, r, static_cast<int64_t>(chunk.size()));
    ASSERT_TRUE(part.has_value()) << part.error().Text();
    EXPECT_EQ(part->etag, "\"" + Md5Hex(chunk) + "\"");
    parts.push_back({n, part->etag});
  }
  // Lists the parts two per page, with the second page starting from next_part_number_marker.
  auto page1 = core->ListObjectParts(ctx_, "bkt", "big", *id, 0, 2);
  ASSERT_TRUE(page1.has_value()) << page1.error().Text();
  ASSERT_EQ(page1->parts.size(), 2u);
  EXPECT_TRUE(page1->is_truncated);
  auto page2 = core->ListObjectParts(ctx_, "bkt", "big", *id, page1->next_part_number_marker, 2);
  ASSERT_TRUE(page2.has_value());
  ASSERT_EQ(page2->parts.size(), 1u);
  EXPECT_EQ(page2->parts[0].part_number, 3);
  EXPECT_EQ(page2->parts[0].size, 1000);
  EXPECT_FALSE(page2->is_truncated);

  auto done = core->CompleteMultipartUpload(ctx_, "bkt", "big", *id, parts, {});
  ASSERT_TRUE(done.has_value()) << done.error().Text();
  // An ETag from a completed multipart upload carries the part count, here "-3".
  EXPECT_NE(done->etag.find("-3"), std::string::npos);
  EXPECT_EQ(Get("big"), body);
  auto st = client_->StatObject(ctx_, "bkt", "big", {});
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->user_metadata["origin"], "mp");

  // Completing over an existing object under the create-only condition fails.
  auto id2 = core->NewMultipartUpload(ctx_, "bkt", "big", {});
  // Completing this second upload over the existing key under create-only must fail with 412.
  ASSERT_TRUE(id2.has_value());
  StringReader r(body.substr(0, 2000));
  auto p = core->PutObjectPart(ctx_, "bkt", "big", *id2, 1, r, 2000);
  ASSERT_TRUE(p.has_value());
  PutObjectOptions create_only;
  create_only.if_none_match = "*";
  auto refused =
      core->CompleteMultipartUpload(ctx_, "bkt", "big", *id2, {{1, p->etag}}, create_only);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(ErrorStatus(refused.error()), 412);

  // After the abort, the upload's parts are gone (NoSuchUpload) and the earlier object is
  // untouched.
  ASSERT_FALSE(core->AbortMultipartUpload(ctx_, "bkt", "big", *id2));
  auto gone = core->ListObjectParts(ctx_, "bkt", "big", *id2, 0, 10);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(ErrorCode(gone.error()), "NoSuchUpload");
  EXPECT_EQ(Get("big"), body);
}

// Tags are set per version. v1's id tags the old version, while "null" and "" both address the
// current one.
TEST_F(S3ClientTest, TagsOnVersionsAndValidation) {
  ASSERT_FALSE(client_->SetBucketVersioning(ctx_, "bkt", "Enabled"));
  auto v1 = Put("t", "1");
  ASSERT_TRUE(Put("t", "2").has_value());
  auto adapter = NewS3ClientAdapter(client_);
  ASSERT_FALSE(adapter->PutObjectTags(ctx_, "bkt", "t", v1->version_id, {{"old", "yes"}}));
  // "null" reaches the current version here, as the read with "" below shows.
  ASSERT_FALSE(adapter->PutObjectTags(ctx_, "bkt", "t", "null", {{"current", "yes"}}));
  EXPECT_EQ(adapter->GetObjectTags(ctx_, "bkt", "t", v1->version_id), (StringMap{{"old", "yes"}}));
  EXPECT_EQ(adapter->GetObjectTags(ctx_, "bkt", "t", ""), (StringMap{{"current", "yes"}}));
  // A tag key containing a quote is refused with status 0, so no server status is attached to the
  // error.
  Error bad = adapter->PutObjectTags(ctx_, "bkt", "t", "", {{"bad\"key", "v"}});
  ASSERT_TRUE(bad);
  EXPECT_EQ(ErrorStatus(bad), 0);
  // Eleven tags is one more than the S3 limit of ten per object, and the put must fail.
  StringMap eleven;
  for (int i = 0; i < 11; ++i) eleven["k" + std::to_string(i)] = "v";
  EXPECT_TRUE(adapter->PutObjectTags(ctx_, "bkt", "t", "", eleven));
}

// A bucket created without object lock has no lock configuration, reported as
// ObjectLockConfigurationNotFoundError.
TEST_F(S3ClientTest, ObjectLockConfigurationRetentionAndLegalHold) {
  auto none = client_->GetObjectLockConfig(ctx_, "bkt");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(ErrorCode(none.error()), "ObjectLockConfigurationNotFoundError");

  // The third argument true creates the bucket with object lock enabled.
  ASSERT_FALSE(client_->MakeBucket(ctx_, "locked", true));
  auto cfg = client_->GetObjectLockConfig(ctx_, "locked");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  EXPECT_EQ(cfg->object_lock_enabled, "Enabled");

  PutObjectOptions opts;
  opts.content_md5_hex = Md5Hex("locked body");
  auto put = Put("obj", "locked body", opts, "locked");
  ASSERT_TRUE(put.has_value()) << put.error().Text();
  // Sets GOVERNANCE retention for one day (86400 s) plus a legal hold on the new version, and
  // reads both back through a versioned stat.
  Instant until = Instant::FromUnix(Instant::Now().Unix() + 86400);
  ASSERT_FALSE(client_->PutObjectRetention(ctx_, "locked", "obj", put->version_id, "GOVERNANCE",
                                           until, false));
  ASSERT_FALSE(client_->PutObjectLegalHold(ctx_, "locked", "obj", put->version_id, "ON"));
  GetObjectOptions by_version;
  by_version.version_id = put->version_id;
  auto st = client_->StatObject(ctx_, "locked", "obj", by_version);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->retention_mode, "GOVERNANCE");
  EXPECT_EQ(st->retain_until.Unix(), until.Unix());
  EXPECT_EQ(st->legal_hold, "ON");
  EXPECT_EQ(client_->GetObjectLegalHold(ctx_, "locked", "obj", put->version_id), "ON");
  // This server answers GET ?retention with the object itself; the client
  // must say so rather than report "no retention".
  auto ret = client_->GetObjectRetention(ctx_, "locked", "obj", put->version_id);
  EXPECT_FALSE(ret.has_value());
  ASSERT_FALSE(client_->PutObjectLegalHold(ctx_, "locked", "obj", put->version_id, "OFF"));
}

// A 12 MiB object is streamed from PatternReader and hashed on the way back through Copy into Md5,
// so neither direction holds the whole body. The digest is compared with a second pass over the
// same pattern.
TEST_F(S3ClientTest, StreamsLargeBodiesBothWays) {
  const int64_t size = 12 << 20;
  PatternReader body(size);
  auto put = client_->PutObject(ctx_, "bkt", "large", body, size, {});
  ASSERT_TRUE(put.has_value()) << put.error().Text();
  auto obj = client_->GetObject(ctx_, "bkt", "large", {});
  ASSERT_TRUE(obj.has_value());
  Md5 got;
  // Copy returns the byte count, which must equal the full 12582912 bytes.
  auto n = Copy(got, **obj);
  ASSERT_TRUE(n.has_value()) << n.error().Text();
  EXPECT_EQ(*n, size);
  Md5 want;
  PatternReader again(size);
  ASSERT_TRUE(Copy(want, again).has_value());
  EXPECT_EQ(got.HexDigest(), want.HexDigest());

  // A body shorter than declared fails instead of storing a short object.
  PatternReader short_body(100);
  // Declares 200 bytes but supplies 100; the put must fail and leave no object behind.
  auto shorted = client_->PutObject(ctx_, "bkt", "short", short_body, 200, {});
  EXPECT_FALSE(shorted.has_value());
  EXPECT_FALSE(client_->StatObject(ctx_, "bkt", "short", {}).has_value());
}

// The 8 MiB object is larger than anything read before the cancel, so the stream is still open
// when cancel() runs.
TEST_F(S3ClientTest, CancelledContextStopsADownload) {
  const int64_t size = 8 << 20;
  PatternReader body(size);
  ASSERT_TRUE(client_->PutObject(ctx_, "bkt", "c", body, size, {}).has_value());
  auto [ctx, cancel] = WithCancel(ctx_);
  auto obj = client_->GetObject(ctx, "bkt", "c", {});
  ASSERT_TRUE(obj.has_value());
  char buf[1024];
  ASSERT_FALSE((*obj)->Read(buf).err);
  cancel();
  Error err;
  // Reads go on until an error comes, because bytes already buffered may still be delivered.
  // 100000 KiB is far more than the object, so a cancel that had no effect would reach EOF instead
  // of ErrCanceled.
  for (int i = 0; i < 100000 && !err; ++i) err = (*obj)->Read(buf).err;
  EXPECT_TRUE(Is(err, ErrCanceled())) << err.Text();
  // A new call with the cancelled context is refused at once.
  auto refused = client_->StatObject(ctx, "bkt", "c", {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(Is(refused.error(), ErrCanceled()));
}

// Wraps the default plain-HTTP transport. No credentials are set because only the Date header is
// of interest.
TEST_F(S3ClientTest, ServerDateIsCaptured) {
  auto capture =
      std::make_shared<velkor::s3::DateCapturingTransport>(velkor::s3::DefaultTransport(false));
  // Before any request there is no captured date.
  EXPECT_FALSE(capture->LastServerDate().second);
  ClientOptions o;
  o.secure = false;
  o.transport = capture;
  auto c = Client::New(SharedMotoServer().Endpoint(), o);
  ASSERT_TRUE((*c)->BucketExists(ctx_, "bkt").has_value());
  auto [when, ok] = capture->LastServerDate();
  ASSERT_TRUE(ok);
  // The server's date must lie within 60 s of the local clock; count() is in nanoseconds, so 60 s
  // is 60 × 10^9.
  EXPECT_LT(std::abs(when.Sub(Instant::Now()).count()), int64_t{60} * 1'000'000'000);
}

// A server that checks signatures, and pages listings three keys at a time
// when the client names no page size.
TEST(S3ClientSignatureTest, RightSecretAcceptedWrongOneRefused) {
  // Runs its own instance with the settings given to Start, instead of the shared server.
  MotoServer strict;
  ASSERT_FALSE(
      strict.Start({{"INITIAL_NO_AUTH_ACTION_COUNT", "4"}, {"MOTO_S3_DEFAULT_MAX_KEYS", "3"}}));
  auto keys = strict.CreateIamKeys();
  ASSERT_TRUE(keys.has_value()) << keys.error().Text();
  Context ctx;
  auto good = NewTestClient(strict.Endpoint(), keys->first, keys->second);
  ASSERT_FALSE(good->MakeBucket(ctx, "signed"));
  // Eight keys at three per page must be gathered across pages of 3, 3 and 2, returned as k0…k7 in
  // order.
  std::vector<std::string> want;
  for (int i = 0; i < 8; ++i) {
    std::string key = "k" + std::to_string(i);
    StringReader r("v");
    ASSERT_TRUE(good->PutObject(ctx, "signed", key, r, 1, {}).has_value());
    want.push_back(key);
  }
  std::vector<std::string> got;
  auto s = good->ListObjects(ctx, "signed", ListOpts("", true, false, "", 0));
  ObjectInfo o;
  while (s->Next(o)) {
    ASSERT_FALSE(o.err) << o.err.Text();
    got.push_back(o.key);
  }
  EXPECT_EQ(got, want);
  // A direct ListObjectsV2 with default parameters gets only the first page of three, marked
  // truncated.
  auto page = good->ListObjectsV2(ctx, "signed", {});
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->contents.size(), 3u);
  EXPECT_TRUE(page->is_truncated);

  // The secret differs by one appended character. The existence check fails, the put gets 403
  // SignatureDoesNotMatch, and the error text must not contain the secret.
  auto bad = NewTestClient(strict.Endpoint(), keys->first, keys->second + "x");
  auto refused = bad->BucketExists(ctx, "signed");
  ASSERT_FALSE(refused.has_value());
  StringReader r("v");
  auto put = bad->PutObject(ctx, "signed", "nope", r, 1, {});
  ASSERT_FALSE(put.has_value());
  EXPECT_EQ(ErrorStatus(put.error()), 403);
  EXPECT_EQ(ErrorCode(put.error()), "SignatureDoesNotMatch");
  EXPECT_EQ(put.error().Text().find(keys->second), std::string::npos);
}

}  // namespace
}  // namespace velkor::platform::s3
