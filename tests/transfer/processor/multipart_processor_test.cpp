/*
 * Runs MultipartProcessor against an in-memory destination, ScriptedSink over FakeSink, that can
 * fail one part upload, one upload's listing or an abort on cue, while TransferEnv supplies the
 * source, the state repo and the metrics. Each test adds a task, runs Process one or more times,
 * then checks the destination object and its .md5 sidecar, which parts were sent, the counters and
 * events recorded, and the upload session kept in the object row. A failed run leaves the upload
 * id and part size in the row, and a later run lists the parts already sent and uploads only the
 * missing or changed ones. A finished upload clears the session. Part-size arithmetic is checked
 * on its own, without any upload.
 */
#include "transfer/processor/multipart_processor.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/md5.hpp"
#include "support/fakes.hpp"
#include "support/transfer_env.hpp"
#include "transfer/domain/model/errors.hpp"

namespace velkor::processor {
namespace {

using testing::FakeObservability;
using testing::FakeSink;
using testing::TransferEnv;

// 1024 * 1024 = 1'048'576 bytes. Part sizes below are written in these units.
constexpr int64_t kMiB = 1024 * 1024;

// A multipart destination with scripted part, listing and abort failures.
class ScriptedSink : public FakeSink {
 public:
  ScriptedSink() : FakeSink(false, true) {}

  std::atomic<int> fail_part{0};  // this part number fails once
  std::string stale;              // listing this upload fails with list_error
  Error list_error;
  Error abort_error;
  std::atomic<int> aborts{0};
  // Written only from UploadPart after a scripted failure is ruled out, so it lists the parts that
  // actually reached FakeSink.
  std::vector<int32_t> uploaded;  // part numbers, in order

  Result<std::string> UploadPart(const Context& ctx, const std::string& key,
                                 const std::string& upload_id, int32_t part_number, Reader& content,
                                 int64_t size) override {
    int failing = part_number;
    // Swaps fail_part to 0 only when it equals this part number, so that part fails once and later
    // tries pass. Part numbers start at 1, so the value 0 never matches.
    if (fail_part.compare_exchange_strong(failing, 0)) return Fail(Error::New("connection reset"));
    uploaded.push_back(part_number);
    return FakeSink::UploadPart(ctx, key, upload_id, part_number, content, size);
  }
  Result<std::map<int32_t, std::string>> ListParts(const Context& ctx, const std::string& key,
                                                   const std::string& upload_id,
                                                   int max_parts) override {
    // Only the stale upload's listing fails, and only while list_error is set, so a fresh upload
    // started after it lists normally.
    if (list_error && upload_id == stale) return Fail(list_error);
    return FakeSink::ListParts(ctx, key, upload_id, max_parts);
  }
  Error AbortMultipart(const Context& ctx, const std::string& key,
                       const std::string& upload_id) override {
    // Counted before the scripted error, so aborts includes refused attempts.
    ++aborts;
    if (abort_error) return abort_error;
    return FakeSink::AbortMultipart(ctx, key, upload_id);
  }
};

// Bytes that differ from part to part, so a misplaced part shows.
std::string Content(int64_t size, char seed = 'a') {
  // The pattern block is 4099 bytes long. 5 MiB mod 4099 is 259, so each part starts at a
  // different offset into the block and a swapped or misplaced part changes the bytes.
  std::string block(4099, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(seed + i % 23);
  std::string s;
  s.reserve(static_cast<size_t>(size));
  while (static_cast<int64_t>(s.size()) < size) s += block;
  s.resize(static_cast<size_t>(size));
  return s;
}

class MultipartTest : public ::testing::Test {
 protected:
  MultipartTest() : env_(false, true, sink_) {}

  Result<model::ProcessResult> Run(const model::Task& task) {
    // A fresh MultipartProcessor for each run, so whatever carries over between runs has to come
    // from the repo or the sink, as after a restart.
    return MultipartProcessor().Process(Context::Background(), env_.Deps(), task, {}, "Thread - 2");
  }
  std::optional<model::UploadState> Stored(const std::string& key) {
    // An empty version id is stored under "null". The Result is dereferenced directly, so a repo
    // error here is not expected.
    return *env_.repo->LoadUploadState(env_.run_id, key, "null");
  }
  // Starts the next attempt with fresh metrics.
  void NextAttempt() {
    // Fresh metrics mean the counters read afterwards cover only the next run.
    env_.observ = std::make_shared<FakeObservability>();
    sink_->uploaded.clear();
  }

  // Must stay declared before env_: members are initialized in declaration order, and the
  // constructor hands sink_ to env_.
  std::shared_ptr<ScriptedSink> sink_ = std::make_shared<ScriptedSink>();
  TransferEnv env_;
};

TEST(PartSizeTest, Table) {
  struct Case {
    int64_t size, part_size;
    int32_t parts;
  } cases[] = {
      {100 * kMiB, 5'242'880, 20},
      {60'000'000'000, 6'000'000, 10'000},
      {12 * kMiB, 5 * kMiB, 3},
      {1, 5 * kMiB, 1},
      {100'000'000'000'000, 5 * 1024 * kMiB, 18'627},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CalculatePartSize(c.size), c.part_size) << c.size;
    EXPECT_EQ(TotalParts(c.size, c.part_size), c.parts) << c.size;
  }
  // An empty object has no parts at all.
  EXPECT_EQ(TotalParts(0, 5 * kMiB), 0);
}

TEST_F(MultipartTest, UploadsEveryPartThenClearsTheSession) {
  const std::string content = Content(12 * kMiB);
  model::Task task = env_.AddTask("big", content);
  auto res = Run(task);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(env_.sink->Content("big"), content);
  EXPECT_EQ(env_.sink->Content("big.md5"), Md5Hex(content));
  EXPECT_EQ(sink_->uploaded, (std::vector<int32_t>{1, 2, 3}));
  auto upload = env_.sink->GetUpload("upload-1");
  ASSERT_TRUE(upload);
  // The last part holds the remainder, 12 − 2 × 5 = 2 MiB.
  EXPECT_EQ(upload->Parts.at(3).size(), static_cast<size_t>(2 * kMiB));

  EXPECT_EQ(env_.observ->CounterTotal("multipart_session_created"), 1);
  EXPECT_EQ(env_.observ->CounterTotal("multipart_part_uploaded"), 3);
  // 24 MiB is twice the object size: the bytes counter counts each part once as read and once as
  // written.
  EXPECT_EQ(env_.observ->CounterTotal("bytes"), 24.0 * kMiB);
  EXPECT_EQ(env_.observ->CounterTotal("requests"), 4);
  auto done = env_.observ->EventsOfType("multipart_part_upload_complete");
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[2]["part"], 3);
  EXPECT_EQ(done[2]["size"], 2 * kMiB);
  EXPECT_EQ(done[2]["total"], 3);
  EXPECT_EQ(done[2]["uploadId"], "upload-1");
  EXPECT_EQ(done[2]["thread_id"], "Thread - 2");
  // Only checked for presence, since the latency varies from run to run.
  EXPECT_TRUE(done[2].contains("latencyMs"));
  EXPECT_EQ(env_.observ->EventsOfType("multipart_part_upload_start").size(), 3u);
  // The completed upload can no longer be resumed, so the row forgets it.
  EXPECT_FALSE(Stored("big"));
}

TEST_F(MultipartTest, ResumeAfterRestartSendsOnlyMissingParts) {
  const std::string content = Content(12 * kMiB);
  model::Task task = env_.AddTask("big", content);
  // Part 3 fails once, so the first run fails with a SinkError after parts 1 and 2 are on the
  // destination and the session with its 5 MiB part size is in the row.
  sink_->fail_part = 3;
  auto first = Run(task);
  ASSERT_FALSE(first);
  EXPECT_NE(As<model::SinkError>(first.error()), nullptr);
  ASSERT_TRUE(Stored("big"));
  EXPECT_EQ(Stored("big")->PartSize, 5 * kMiB);

  NextAttempt();  // a new process: the session comes back from the store
  auto second = Run(task);
  ASSERT_TRUE(second) << second.error().Text();
  // The resumed run lists parts 1 and 2 as present and skips them, so it sends only part 3, and
  // its bytes counter is 2 MiB read plus 2 MiB written.
  EXPECT_EQ(sink_->uploaded, (std::vector<int32_t>{3}));
  EXPECT_EQ(env_.sink->Content("big"), content);
  EXPECT_EQ(env_.sink->Content("big.md5"), Md5Hex(content));
  EXPECT_EQ(env_.observ->CounterTotal("multipart_session_resumed"), 1);
  EXPECT_EQ(env_.observ->CounterTotal("multipart_part_skipped"), 2);
  EXPECT_EQ(env_.observ->CounterTotal("bytes"), 4.0 * kMiB);  // part 3, read and written
  auto skipped = env_.observ->EventsOfType("multipart_part_skipped");
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[1]["part"], 2);
  EXPECT_EQ(skipped[1]["uploadId"], "upload-1");
}

TEST_F(MultipartTest, StoredPartSizeWins) {
  const std::string content = Content(12 * kMiB);
  model::Task task = env_.AddTask("big", content);
  auto created = env_.sink->CreateMultipart(Context::Background(), "big", task.Size, {}, {}, false);
  ASSERT_TRUE(created);
  // The stored 8 MiB part size overrides the 5 MiB that CalculatePartSize gives for 12 MiB, so the
  // existing upload finishes in two parts, 8 MiB and 4 MiB.
  ASSERT_FALSE(env_.repo->SaveUploadState(env_.run_id, "big", "null", created->UploadID, 8 * kMiB));
  ASSERT_TRUE(Run(task));
  auto upload = env_.sink->GetUpload(created->UploadID);
  ASSERT_TRUE(upload && upload->Completed);
  EXPECT_EQ(upload->Parts.size(), 2u);
  EXPECT_EQ(upload->Parts.at(1).size(), static_cast<size_t>(8 * kMiB));
  EXPECT_EQ(env_.sink->Content("big"), content);
}

TEST_F(MultipartTest, FailedListingStartsOver) {
  struct Case {
    const char* name;
    Error list_error, abort_error;
    int aborts;
    std::string failure;  // empty: the copy succeeds on a new upload
  } cases[] = {
      {"listing refused, abort works", Error::New("AccessDenied"), Error(), 1, ""},
      {"listing and abort refused", Error::New("AccessDenied"), Error::New("abort denied"), 1,
       "abort denied"},
      {"upload unknown", Error::WithCause("gone", ports::ErrNoSuchUpload()), Error(), 0, ""},
      {"abort finds no upload", Error::New("InternalError"), ports::ErrNoSuchUpload(), 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilt for each case, so abort counts, stored sessions and upload ids start fresh.
    sink_ = std::make_shared<ScriptedSink>();
    env_ = TransferEnv(false, true, sink_);
    const std::string content = Content(6 * kMiB);
    model::Task task = env_.AddTask("big", content);
    auto stale = sink_->CreateMultipart(Context::Background(), "big", task.Size, {}, {}, false);
    ASSERT_TRUE(stale);
    sink_->stale = stale->UploadID;
    ASSERT_FALSE(env_.repo->SaveUploadState(env_.run_id, "big", "null", stale->UploadID, 0));
    sink_->list_error = c.list_error;
    sink_->abort_error = c.abort_error;
    auto res = MultipartProcessor().Process(Context::Background(), env_.Deps(), task, {}, "T");
    if (c.failure.empty()) {
      ASSERT_TRUE(res) << res.error().Text();
      EXPECT_EQ(env_.sink->Content("big"), content);
      EXPECT_EQ(Stored("big"), std::nullopt);
    } else {
      ASSERT_FALSE(res);
      EXPECT_EQ(res.error().Text(), c.failure);
      EXPECT_NE(As<model::SinkError>(res.error()), nullptr);
    }
    EXPECT_EQ(sink_->aborts.load(), c.aborts);
    // multipart_abort counts only an abort that was called and returned no error.
    EXPECT_EQ(env_.observ->CounterTotal("multipart_abort"),
              c.aborts == 1 && !c.abort_error ? 1 : 0);
  }
}

TEST_F(MultipartTest, FinishedUploadIsNeverResumed) {
  const std::string content = Content(6 * kMiB);
  model::Task task = env_.AddTask("big", content);
  task.Overwrite = true;  // else the retry would just accept the identical object
  // A follow-up step fails after the upload completed; the retry must not
  // get stuck on the finished upload.
  env_.sink->fail_checksum["big"] = Error::New("sidecar refused");
  // The upload completes, then the sidecar write fails, so the run fails. The retry has to start a
  // new upload instead of resuming the completed one.
  ASSERT_FALSE(Run(task));
  env_.sink->fail_checksum.clear();
  auto retry = Run(task);
  ASSERT_TRUE(retry) << retry.error().Text();
  EXPECT_EQ(env_.sink->Content("big.md5"), Md5Hex(content));

  // A row that still names a finished upload (written before sessions were
  // cleared) starts a new one as well.
  auto done = env_.sink->GetUpload("upload-2");
  ASSERT_TRUE(done && done->Completed);
  ASSERT_FALSE(env_.repo->SaveUploadState(env_.run_id, "big", "null", "upload-2", 5 * kMiB));
  // A 7 MiB source with a different seed, with task.Size updated to match, so the recopy cannot
  // pass by reusing the old parts or the old size.
  const std::string changed = Content(7 * kMiB, 'k');
  env_.source->AddObject("big", changed);
  task.Size = static_cast<int64_t>(changed.size());
  auto recopy = Run(task);
  ASSERT_TRUE(recopy) << recopy.error().Text();
  EXPECT_EQ(env_.sink->Content("big"), changed);
}

TEST_F(MultipartTest, ChangedSourcePartsAreSentAgainOnResume) {
  std::string content = Content(12 * kMiB);
  model::Task task = env_.AddTask("big", content);
  sink_->fail_part = 3;
  // As in the resume test, the first run leaves parts 1 and 2 uploaded and the session stored.
  ASSERT_FALSE(Run(task));

  // Flipping one bit in byte 100 changes only part 1, so the resume sends parts 1 and 3 again and
  // still skips part 2.
  content[100] ^= 1;  // part 1 changed at the source between passes
  env_.source->AddObject("big", content);
  NextAttempt();
  auto res = Run(task);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(sink_->uploaded, (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(env_.sink->Content("big"), content);
  EXPECT_EQ(env_.sink->Content("big.md5"), Md5Hex(content));
}

TEST_F(MultipartTest, SourceOfAnotherSizeFailsTheAttempt) {
  const std::string planned = Content(6 * kMiB);
  model::Task task = env_.AddTask("big", planned);
  // The source no longer matches task.Size. A larger source fails as a source error and a shorter
  // one as ErrUnexpectedEOF, and neither leaves an object or a sidecar behind.
  env_.source->AddObject("big", planned + "tail");
  auto grown = Run(task);
  ASSERT_FALSE(grown);
  EXPECT_TRUE(model::IsSourceError(grown.error()));
  EXPECT_FALSE(env_.sink->Content("big"));
  EXPECT_FALSE(env_.sink->Content("big.md5"));

  env_.source->AddObject("big", planned.substr(0, planned.size() - 1));
  auto shrunk = Run(task);
  ASSERT_FALSE(shrunk);
  EXPECT_TRUE(Is(shrunk.error(), ErrUnexpectedEOF()));
  EXPECT_FALSE(env_.sink->Content("big"));
}

TEST_F(MultipartTest, RefusedInitiationIsReconciled) {
  const std::string content = Content(6 * kMiB);
  model::Task task = env_.AddTask("big", content);
  StringReader existing(content);
  // The destination already holds the key. With identical content the run succeeds without sending
  // any part; with different content under "other" it fails with the "already exists" message.
  ASSERT_TRUE(env_.sink->Put(Context::Background(), "big", existing, task.Size, {}, {}, true));
  auto same = Run(task);
  ASSERT_TRUE(same) << same.error().Text();
  EXPECT_TRUE(sink_->uploaded.empty());

  model::Task other = env_.AddTask("other", content);
  StringReader different(Content(6 * kMiB, 'q'));
  ASSERT_TRUE(env_.sink->Put(Context::Background(), "other", different, task.Size, {}, {}, true));
  auto res = Run(other);
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().Text().find("already exists with different content"), std::string::npos);
}

}  // namespace
}  // namespace velkor::processor
