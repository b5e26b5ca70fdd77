/*
 * Runs VerifyProcessor against a FakeSource that stands in for the destination and a
 * FakeTaskRepository, then checks both the returned VerifyResult and the row written for the task.
 * VerifyEnv stores objects as latest versions, builds VerifyDeps for run "run-1", and reads rows
 * back. One table test covers matched, mismatched and error outcomes; the other drives repeated
 * calls under a request-rate limit until a context deadline makes the limiter refuse.
 */
#include "transfer/processor/verify_processor.hpp"

#include <gtest/gtest.h>

#include "platform/md5.hpp"
#include "support/fakes.hpp"

namespace velkor::processor {
namespace {

using testing::FakeSource;
using testing::FakeTaskRepository;

// One destination object: key, version id (may be empty) and body.
struct Stored {
  std::string key, version, content;
};

struct VerifyEnv {
  std::shared_ptr<FakeSource> dest = std::make_shared<FakeSource>();
  std::shared_ptr<FakeTaskRepository> repo = std::make_shared<FakeTaskRepository>();

  // The run id "run-1" matches TaskOf and the repository lookups, so the rows the processor writes
  // are the ones GetRow finds.
  model::VerifyDeps Deps() const {
    model::VerifyDeps d;
    d.RunID = "run-1";
    d.Destination = dest;
    d.Tasks = repo;
    return d;
  }
  // Every stored object is marked IsLatest, including both versions of "k" in the versioned case.
  void Put(const Stored& o) {
    ports::ObjectHeader h;
    h.Key = o.key;
    h.VersionID = o.version;
    h.IsLatest = true;
    dest->Add(h, o.content);
  }
  std::string Verified(const std::string& key, const std::string& version) const {
    auto row = repo->GetRow("run-1", key, version);
    return row && row->Verified ? *row->Verified : "<none>";
  }
};

// The task carries the source version and, in dst, the destination version id to read.
model::Task TaskOf(const std::string& key, const std::string& version, const std::string& dst) {
  model::Task t;
  t.RunID = "run-1";
  t.Key = key;
  t.VersionID = version;
  t.DstVersionID = dst;
  return t;
}

// Each case builds the destination, verifies key "k", and checks status, computed MD5 (empty on
// error), expected MD5 (set only on mismatch), error text and the row's Verified string. A sidecar
// with a trailing "\n" still matches. An upper-case sidecar mismatches and records "mismatched:"
// followed by the lower-case computed hash. The versioned case reads version "xyz" rather than the
// newer one and uses "k.v.abc.md5".
TEST(VerifyProcessorTest, Outcomes) {
  const std::string md5 = Md5Hex("data");
  std::string upper = md5;
  // Upper-case copy of the hex digest for the mismatch case.
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  struct Case {
    const char* name;
    std::string version, dst_version;
    std::vector<Stored> objects;
    model::VerifyStatus status;
    std::string expected_md5, error, verified;
  } cases[] = {
      {"plain copy",
       "null",
       "",
       {{"k", "", "data"}, {"k.md5", "", md5}},
       model::kVerifyMatched,
       "",
       "",
       "matched"},
      {"sidecar with a line end",
       "",
       "",
       {{"k", "", "data"}, {"k.md5", "", md5 + "\n"}},
       model::kVerifyMatched,
       "",
       "",
       "matched"},
      {"upper-case sidecar",
       "null",
       "",
       {{"k", "", "data"}, {"k.md5", "", upper}},
       model::kVerifyMismatched,
       upper,
       "",
       "mismatched:" + md5},
      {"versioned copy",
       "abc",
       "xyz",
       {{"k", "xyz", "data"}, {"k", "newer", "other"}, {"k.v.abc.md5", "", md5}},
       model::kVerifyMatched,
       "",
       "",
       "matched"},
      {"missing sidecar",
       "null",
       "",
       {{"k", "", "data"}},
       model::kVerifyError,
       "",
       "no sidecar: open .md5 sidecar: object not found: k.md5",
       "error:no sidecar: open .md5 sidecar: object not found: k.md5"},
      {"missing object",
       "null",
       "",
       {{"k.md5", "", md5}},
       model::kVerifyError,
       "",
       "open file: object not found: k",
       "error:open file: object not found: k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerifyEnv env;
    for (const Stored& o : c.objects) env.Put(o);
    VerifyProcessor p;
    model::VerifyResult r =
        p.Process(Context::Background(), env.Deps(), TaskOf("k", c.version, c.dst_version), "T");
    EXPECT_EQ(r.Key, "k");
    EXPECT_EQ(r.Status, c.status);
    EXPECT_EQ(r.MD5, c.status == model::kVerifyError ? "" : md5);
    EXPECT_EQ(r.ExpectedMD5, c.expected_md5);
    EXPECT_EQ(r.Error, c.error);
    // A case with an empty version is looked up under "null", so an unversioned task's row is
    // keyed that way.
    auto row = env.repo->GetRow("run-1", "k", c.version.empty() ? "null" : c.version);
    ASSERT_TRUE(row);
    // The row is completed even when verification ends in an error.
    EXPECT_EQ(row->Status, model::kStatusCompleted);
    EXPECT_EQ(row->Verified, c.verified);
  }
}

TEST(VerifyProcessorTest, RequestLimitIsSharedByTheWholeRun) {
  // One request per 1000 s with a burst of 100: two requests per object, so
  // the 51st object finds the shared bucket empty, and waiting would outlast
  // the run's deadline.
  VerifyEnv env;
  env.Put({"k", "", "data"});
  env.Put({"k.md5", "", Md5Hex("data")});
  model::VerifyDeps deps = env.Deps();
  deps.TargetRPS = 0.001;
  // Ten minutes is 600 s, less than the 1000 s until the next token, so the limiter can fail at
  // once instead of waiting.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::minutes(10));
  VerifyProcessor p;
  // The same processor and deps serve all 51 calls, so each call draws on one rate budget.
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(p.Process(ctx, deps, TaskOf("k", "null", ""), "T").Status, model::kVerifyMatched)
        << i;
  }
  model::VerifyResult r = p.Process(ctx, deps, TaskOf("k", "null", ""), "T");
  EXPECT_EQ(r.Status, model::kVerifyError);
  EXPECT_EQ(r.Error, "rate: Wait(n=1) would exceed context deadline");
  cancel();
}

}  // namespace
}  // namespace velkor::processor
