/*
 * Exercises SingleProcessor, which copies one task's object from a source to a sink and writes an
 * MD5 sidecar next to it, using the fake source, sink and observer held by TransferEnv. Three fake
 * subclasses each change one behaviour: a sink that rereads the body after seeking it back, a
 * source whose streams cannot seek, and a sink that refuses version tags. The fixture builds the
 * processor around a RecordingSleeper, so retry back-off delays can be read back through Delays().
 * Later tests call the helpers DestMatchesSource, ReconcileExistingObject, MergeMetadata,
 * MergeTags, OpensByVersion and RewindableBody directly, with hand-built tasks and headers.
 */
#include "transfer/processor/single_processor.hpp"

#include <gtest/gtest.h>

#include "platform/md5.hpp"
#include "support/fakes.hpp"
#include "support/transfer_env.hpp"
#include "transfer/domain/model/errors.hpp"
#include "transfer/processor/common.hpp"
#include "transfer/processor/rewindable_body.hpp"

namespace velkor::processor {
namespace {

using testing::FakeSink;
using testing::FakeSource;
using testing::RecordingSleeper;
using testing::TransferEnv;

// A destination that reads part of the body, seeks it back to the start and
// only then stores it, as an upload retried underneath does.
class RereadingSink : public FakeSink {
 public:
  using FakeSink::FakeSink;
  // Reads up to 1 MiB of the body and requires the reader to be a Seeker. It seeks back to offset
  // 0 and hands the same reader to the base Put. The stored bytes, and any digest the processor
  // computes, must therefore survive a partial read followed by a rewind. A read, cast or seek
  // failure becomes this Put's error.
  Result<ports::ObjectHeader> Put(const Context& ctx, const std::string& key, Reader& content,
                                  int64_t size, const ports::StringMap& metadata,
                                  const ports::StringMap& tags, bool overwrite) override {
    // With the 3 MiB object in RereadBodyStillGetsTheWholeObjectsSidecar, this consumes only the
    // first third before the rewind.
    std::string head(1 << 20, '\0');
    if (IoResult r = ReadFull(content, head); r.err) return Fail(r.err);
    // dynamic_cast yields null when the processor passes a reader without Seeker, and the upload
    // then fails with "body cannot seek".
    auto* seeker = dynamic_cast<Seeker*>(&content);
    if (seeker == nullptr) return Fail(Error::New("body cannot seek"));
    if (auto pos = seeker->Seek(0, Whence::kStart); !pos) return Fail(pos.error());
    return FakeSink::Put(ctx, key, content, size, metadata, tags, overwrite);
  }
};

// A source whose streams cannot seek, so a restart must open it again.
class StreamingSource : public FakeSource {
 public:
  // Delegates to FakeSource::Open and, on success, wraps the body in NoSeek, which exposes only
  // Read and Close. A rewind then has to open the object again, which is why the non-seekable pass
  // expects OpenCount 2.
  Result<ports::OpenedObject> Open(const Context& ctx, const std::string& key,
                                   std::optional<ports::ByteRange> range) override {
    auto opened = FakeSource::Open(ctx, key, range);
    if (opened) opened->Body = std::make_unique<NoSeek>(std::move(opened->Body));
    return opened;
  }

 private:
  class NoSeek : public ReadCloser {
   public:
    explicit NoSeek(std::unique_ptr<ReadCloser> r) : r_(std::move(r)) {}
    IoResult Read(std::span<char> buf) override { return r_->Read(buf); }
    Error Close() override { return r_->Close(); }

   private:
    std::unique_ptr<ReadCloser> r_;
  };
};

// Fails every PutVersionTags call with "tagging denied", while other sink calls behave as in
// FakeSink.
class TagRefusingSink : public FakeSink {
 public:
  using FakeSink::FakeSink;
  Error PutVersionTags(const Context&, const std::string&, const std::string&,
                       const ports::StringMap&) override {
    return Error::New("tagging denied");
  }
};

// One TransferEnv, RecordingSleeper and SingleProcessor per test; tests that need a differently
// built env make their own TransferEnv but still reuse processor_ and sleeper_.
class SingleProcessorTest : public ::testing::Test {
 protected:
  Result<model::ProcessResult> Run(const model::Task& task, model::WorkerDeps deps) {
    // Every run uses a background context, an empty fourth argument and the worker label "Thread -
    // 1".
    return processor_.Process(Context::Background(), deps, task, {}, "Thread - 1");
  }
  // Uses env_.Deps() unchanged; the other overload lets a test alter deps first, as the MaxRetries
  // case does.
  Result<model::ProcessResult> Run(const model::Task& task) { return Run(task, env_.Deps()); }

  TransferEnv env_;
  RecordingSleeper sleeper_;
  // Declared after sleeper_ because members initialise in declaration order, so sleeper_ exists
  // when AsSleeper() is called here.
  SingleProcessor processor_{sleeper_.AsSleeper()};
};

// A plain copy must store the object, store a sidecar named key + ".md5" holding the hex MD5,
// count one request, and record one histogram labelled only with the run id.
TEST_F(SingleProcessorTest, CopiesWithSidecarAndCounters) {
  model::Task task = env_.AddTask("a/b.txt", "hello world");
  auto res = Run(task);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(env_.sink->Content("a/b.txt"), "hello world");
  EXPECT_EQ(env_.sink->Content("a/b.txt.md5"), Md5Hex("hello world"));
  EXPECT_EQ(env_.observ->CounterTotal("requests"), 1);
  EXPECT_EQ(env_.observ->CounterTotal("bytes"), 22);  // 11 read + 11 written
  ASSERT_EQ(env_.observ->Histograms().size(), 1u);
  EXPECT_EQ(env_.observ->Histograms()[0].Name, "s3_request_duration");
  EXPECT_EQ(env_.observ->Histograms()[0].Labels, (ports::Labels{{"run_id", "run-1"}}));
}

// Runs twice: once with the default fake source and once with StreamingSource. Both passes must
// store the full object and the MD5 of the full object, and only the non-seekable pass may open
// the source twice.
TEST_F(SingleProcessorTest, RereadBodyStillGetsTheWholeObjectsSidecar) {
  std::string content(3 << 20, 'x');
  content[5] = 'y';
  for (bool seekable : {true, false}) {
    SCOPED_TRACE(seekable ? "seekable source" : "source opened again");
    // A fresh env with RereadingSink on each pass, so contents and open counts start empty.
    TransferEnv env(false, false, std::make_shared<RereadingSink>());
    // Replaced before AddTask so that the task's object is stored in the StreamingSource.
    if (!seekable) env.source = std::make_shared<StreamingSource>();
    model::Task task = env.AddTask("big", content);
    auto res = processor_.Process(Context::Background(), env.Deps(), task, {}, "Thread - 1");
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(env.sink->Content("big"), content);
    EXPECT_EQ(env.sink->Content("big.md5"), Md5Hex(content));
    EXPECT_EQ(env.source->OpenCount("big"), seekable ? 1 : 2);
  }
}

// With versioning on and deps.Versioned set, the single destination version must carry governance
// retention, the retain-until instant and the legal hold. Its id must come back as DstVersionID.
// The sidecar is named after the source version ("k.v.abc.md5"), and no "k.md5" is written.
TEST_F(SingleProcessorTest, VersionedCopyCarriesLockAndNamesSidecarAfterSourceVersion) {
  TransferEnv env(/*versioning=*/true);
  ports::ObjectHeader h;
  h.Key = "k";
  h.VersionID = "abc";
  env.source->Add(h, "v1");
  model::Task task;
  task.RunID = env.run_id;
  task.Key = "k";
  task.VersionID = "abc";
  // Matches the two-byte body "v1".
  task.Size = 2;
  task.Action = model::kActionCopy;
  task.RetentionMode = model::kRetentionGovernance;
  task.RetainUntilDate = Instant::FromUnix(1'900'000'000);
  task.LegalHold = model::kLegalHoldOn;
  model::WorkerDeps deps = env.Deps();
  deps.Versioned = true;
  auto res = processor_.Process(Context::Background(), deps, task, {}, "Thread - 1");
  ASSERT_TRUE(res) << res.error().Text();
  auto versions = env.sink->Versions("k");
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(res->DstVersionID, versions[0].Header.VersionID);
  EXPECT_EQ(versions[0].RetentionMode, "GOVERNANCE");
  EXPECT_EQ(versions[0].RetainUntil, Instant::FromUnix(1'900'000'000));
  EXPECT_EQ(versions[0].LegalHold, "ON");
  EXPECT_EQ(env.sink->Content("k.v.abc.md5"), Md5Hex("v1"));
  EXPECT_FALSE(env.sink->Content("k.md5"));
}

// kLegalHoldOn maps to "ON" in the versioned test; lower-case "on", "OFF" and an empty value must
// all leave the version's LegalHold empty.
TEST_F(SingleProcessorTest, LegalHoldOnlyForExactlyOn) {
  for (const char* hold : {"on", "OFF", ""}) {
    TransferEnv env(/*versioning=*/true);
    model::Task task = env.AddTask("k", "x");
    task.LegalHold = model::LegalHoldStatus(hold);
    ASSERT_TRUE(processor_.Process(Context::Background(), env.Deps(), task, {}, "Thread - 1"));
    EXPECT_EQ(env.sink->Versions("k").at(0).LegalHold, "") << hold;
  }
}

// A delete-marker task opens nothing at the source and writes no sidecar. It returns an empty
// DstVersionID, leaves a delete-marker version at the sink, and counts op delete_marker with code
// 200.
TEST_F(SingleProcessorTest, DeleteMarkerTouchesNeitherSourceNorSidecar) {
  model::Task task;
  task.RunID = env_.run_id;
  task.Key = "gone";
  task.VersionID = "v9";
  task.Action = model::kActionDeleteMarker;
  auto res = Run(task);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->DstVersionID, "");
  EXPECT_EQ(env_.source->OpenCount("gone"), 0);
  EXPECT_TRUE(env_.sink->Versions("gone").at(0).Header.IsDeleteMarker);
  EXPECT_FALSE(env_.sink->Content("gone.md5"));
  EXPECT_EQ(env_.observ->Counters().at(0).Labels,
            (ports::Labels{{"op", "delete_marker"}, {"code", "200"}}));
}

// A source open failure comes back as a source error with its text unchanged. A sink Put failure
// is not a source error but holds a model::SinkError, and it emits exactly one upload_failed event
// with both sizes (4 for "data") and the error text.
TEST_F(SingleProcessorTest, FailuresCarryTheirSide) {
  model::Task task = env_.AddTask("k", "data");
  env_.source->fail_open["k"] = Error::New("no such key");
  auto res = Run(task);
  ASSERT_FALSE(res);
  EXPECT_TRUE(model::IsSourceError(res.error()));
  EXPECT_EQ(res.error().Text(), "no such key");

  // Clearing fail_open lets the same task get past the source and reach the failing sink.
  env_.source->fail_open.clear();
  env_.sink->fail_put["k"] = Error::New("503 slow down");
  res = Run(task);
  ASSERT_FALSE(res);
  EXPECT_FALSE(model::IsSourceError(res.error()));
  EXPECT_NE(As<model::SinkError>(res.error()), nullptr);
  auto failed = env_.observ->EventsOfType("upload_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["declared_size"], 4);
  EXPECT_EQ(failed[0]["actual_size"], 4);
  EXPECT_EQ(failed[0]["error"], "503 slow down");
}

// A failing sidecar write is retried in place with doubling delays of 1, 2 and 4 seconds, and then
// its own error text is returned.
TEST_F(SingleProcessorTest, SidecarIsRetriedInPlaceAndNeverSkipped) {
  model::Task task = env_.AddTask("k", "data");
  env_.sink->fail_checksum["k"] = Error::New("sidecar refused");
  auto res = Run(task);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Text(), "sidecar refused");
  EXPECT_EQ(sleeper_.Delays(),
            (std::vector<Duration>{std::chrono::seconds(1), std::chrono::seconds(2),
                                   std::chrono::seconds(4)}));

  // A negative retry setting still writes the sidecar once.
  env_.sink->fail_checksum.clear();
  // A fresh copy of deps, so MaxRetries -1 applies to this run only.
  model::WorkerDeps deps = env_.Deps();
  deps.MaxRetries = -1;
  ASSERT_TRUE(Run(task, deps));
  EXPECT_EQ(env_.sink->Content("k.md5"), Md5Hex("data"));
}

// Process still succeeds when tagging is refused; exactly one tag_confirm_warning event carries
// the refusal text.
TEST_F(SingleProcessorTest, TagFailureOnlyWarns) {
  TransferEnv env(false, false, std::make_shared<TagRefusingSink>());
  model::Task task = env.AddTask("k", "data");
  task.Tags = {{"team", "a"}};
  ASSERT_TRUE(processor_.Process(Context::Background(), env.Deps(), task, {}, "Thread - 1"));
  auto warn = env.observ->EventsOfType("tag_confirm_warning");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0]["error"], "tagging denied");
}

// "k" is stored beforehand with identical content, so Process succeeds and the last counter is
// put_reconciled. In the second half "d" holds different content, so Process fails with the
// override hint and "d" keeps "old!".
TEST_F(SingleProcessorTest, RefusedUploadIsReconciledWithTheExistingObject) {
  model::Task task = env_.AddTask("k", "same");
  StringReader existing("same");
  // Written directly through the sink, so it is the first of the two Puts counted below.
  ASSERT_TRUE(env_.sink->Put(Context::Background(), "k", existing, 4, {}, {}, true));
  auto res = Run(task);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(env_.sink->PutCount(), 2);  // the existing object and its reconciled sidecar
  EXPECT_EQ(env_.sink->Content("k.md5"), Md5Hex("same"));
  EXPECT_EQ(env_.observ->Counters().back().Labels,
            (ports::Labels{{"op", "put_reconciled"}, {"code", "200"}}));

  model::Task other = env_.AddTask("d", "new!");
  StringReader different("old!");
  ASSERT_TRUE(env_.sink->Put(Context::Background(), "d", different, 4, {}, {}, true));
  res = Run(other);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Text(),
            "destination object \"d\" already exists with different content; re-run with "
            "--override to overwrite (latest mode) or use a versioned destination / "
            "--version-mode");
  EXPECT_EQ(env_.sink->Content("d"), "old!");
}

// The task size is always 5. Quotes around the destination ETag and letter case are ignored, and
// multipart "-2" suffixes compare the same way. An empty ETag on either side leaves the size alone
// to decide, and any difference in size or ETag means no match. For example, dest "\"abc\""
// against task "ABC" at size 5 matches.
TEST(DestMatchesSourceTest, Table) {
  struct Case {
    int64_t dest_size;
    std::string dest_etag, task_etag;
    bool match;
  } cases[] = {
      {5, "\"abc\"", "ABC", true}, {5, "abc-2", "ABC-2", true}, {5, "", "abc", true},
      {5, "abc", "", true},        {6, "abc", "abc", false},    {5, "abc", "abd", false},
  };
  for (const Case& c : cases) {
    ports::ObjectHeader h;
    h.Size = c.dest_size;
    h.ETag = c.dest_etag;
    model::Task t;
    t.Size = 5;
    t.ETag = c.task_etag;
    EXPECT_EQ(DestMatchesSource(h, t), c.match) << c.dest_etag << " vs " << c.task_etag;
  }
}

// The sink reports a 4-byte object with ETag "0123-2" and version "dv7". Reconciliation counts it
// as handled with no error and returns "dv7", but writes no k.md5. A key the sink reports as
// absent gives Handled false.
TEST(ReconcileTest, MultipartETagGivesNoSidecarAndMissingObjectIsNotHandled) {
  // A multipart ETag is no content MD5: the object counts as the same, but no
  // sidecar is made from it.
  class MultipartETagSink : public FakeSink {
   public:
    Result<std::optional<ports::ObjectHeader>> Stat(const Context&,
                                                    const std::string& key) override {
      // Any key but "k" is reported as not found via an empty optional, which drives the final
      // Handled check.
      if (key != "k") return std::optional<ports::ObjectHeader>();
      ports::ObjectHeader h;
      h.Size = 4;
      h.ETag = "\"0123-2\"";
      h.VersionID = "dv7";
      return std::optional<ports::ObjectHeader>(h);
    }
  };
  TransferEnv env(false, false, std::make_shared<MultipartETagSink>());
  model::Task task = env.AddTask("k", "same");
  task.ETag = "0123-2";
  Reconciliation rec = ReconcileExistingObject(Context::Background(), env.Deps(), task);
  EXPECT_TRUE(rec.Handled);
  EXPECT_FALSE(rec.Err);
  EXPECT_EQ(rec.Result.DstVersionID, "dv7");
  EXPECT_FALSE(env.sink->Content("k.md5"));

  task.Key = "missing";
  EXPECT_FALSE(ReconcileExistingObject(Context::Background(), env.Deps(), task).Handled);
}

// On a shared key the second argument wins ("a" becomes "src"), keys found on only one side are
// kept, and empty keys are dropped; MergeTags drops an empty key as well.
TEST(MergeMetadataTest, HeaderWinsAndEmptyKeysAreDropped) {
  EXPECT_TRUE(MergeMetadata({}, {}).empty());
  EXPECT_EQ(MergeMetadata({{"a", "task"}, {"", "x"}}, {{"a", "src"}, {"b", "2"}}),
            (model::StringMap{{"a", "src"}, {"b", "2"}}));
  EXPECT_TRUE(MergeTags({{"", "x"}}, {}).empty());
}

// An empty version never opens by version; "null" does only in a versioned run; any other id, such
// as "v1", does even in an unversioned run.
TEST(OpensByVersionTest, Table) {
  struct Case {
    std::string version;
    bool versioned_run, by_version;
  } cases[] = {
      {"", false, false},   {"", true, false},   {"null", false, false},
      {"null", true, true}, {"v1", false, true},
  };
  for (const Case& c : cases) {
    model::WorkerDeps deps;
    deps.Versioned = c.versioned_run;
    model::Task t;
    t.VersionID = c.version;
    EXPECT_EQ(OpensByVersion(deps, t), c.by_version) << c.version << " " << c.versioned_run;
  }
}

// Built with a null first argument, size 5, a reopen callback that counts its calls, and a
// StringReader body. Only offset-0 seeks are accepted: kEnd reports 5, kCurrent reports the bytes
// read so far, and kStart rewinds. After 3 bytes are read and rewound, ReadAll still yields
// "hello" and HexDigest covers the whole body.
TEST(RewindableBodyTest, Seeks) {
  int reopened = 0;
  RewindableBody body(
      nullptr, 5,
      [&]() -> Result<std::unique_ptr<ReadCloser>> {
        ++reopened;
        return std::unique_ptr<ReadCloser>(std::make_unique<StringReader>("hello"));
      },
      std::make_unique<StringReader>("hello"));
  // Any non-zero offset is refused with the message checked next.
  auto bad = body.Seek(5, Whence::kStart);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "rewindableBody: only offset 0 seeks are supported, got 5");
  EXPECT_EQ(body.Seek(0, Whence::kEnd), 5);
  EXPECT_EQ(body.Seek(0, Whence::kStart), 0);  // nothing read: nothing happens
  char buf[3];
  EXPECT_EQ(body.Read(buf).n, 3u);
  EXPECT_EQ(body.Seek(0, Whence::kCurrent), 3);
  EXPECT_EQ(body.Seek(0, Whence::kStart), 0);
  auto all = ReadAll(body);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, "hello");
  EXPECT_EQ(body.HexDigest(), Md5Hex("hello"));
  EXPECT_EQ(reopened, 0);  // the string stream seeks itself
}

}  // namespace
}  // namespace velkor::processor
