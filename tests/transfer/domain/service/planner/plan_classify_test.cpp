/*
 * Drives the planner over fake sources and sinks, through the testutil Fixture and RunPlan, and
 * checks the action, status and overwrite flag each listed object receives. The cases cover
 * single-object outcomes, incremental planning against a baseline repository, versioned listings,
 * and asof mode. In versioned listings the newest version the destination already holds anchors
 * the key. In asof mode one version per key is chosen. Whenever the plan stops with an error, no
 * tasks are returned.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/md5.hpp"

#include "transfer/domain/service/planner/planner_test_util.hpp"

namespace velkor::planner {
namespace {

using testutil::Fixture;
using testutil::Header;
using testutil::Marker;
using testutil::PutAtDestination;
using testutil::RunPlan;

// Both the archive-class failure and the unsupported-key failure end with this hint.
constexpr const char* kHint =
    " (use --unsupported-key-action=skip or --unsupported-key-action=warn to skip such objects)";

// One object listed, one outcome expected.
struct Case {
  const char* name;
  std::function<void(Fixture&, Planner&)> setup;
  // Error cases leave action and status default-constructed, since no task is produced for them.
  model::TaskAction action;
  model::TaskStatus status;
  bool overwrite = false;
  std::string error;  // when set, the plan stops with exactly this message
};

// Writes a row into the baseline repository for a prior run. It records the content's size, its
// MD5 hex as the etag, and a fixed mtime, so that incremental planning can compare that content
// with the new source content. The version defaults to "null".
void AddBaselineRow(testing::FakeTaskRepository& repo, const std::string& key,
                    const model::TaskStatus& status, const std::string& content,
                    const std::string& version = "null") {
  model::Fields f{{"size", static_cast<int64_t>(content.size())},
                  {"etag", Md5Hex(content)},
                  {"mtime", Instant::FromUnix(1'600'000'000)}};
  ASSERT_FALSE(repo.UpdateObject("run-1", key, version, status, f));
}

TEST(ClassifyTest, OneObjectOutcomes) {
  using namespace model;
  const Case cases[] = {
      {"new object is copied", [](Fixture& f, Planner&) { f.source->Add(Header("a"), "x"); },
       kActionCopy, kStatusPending},
      {"same object at the destination is skipped",
       [](Fixture& f, Planner&) {
         f.source->Add(Header("a"), "same");
         PutAtDestination(*f.sink, "a", "same");
       },
       kActionSkip, kStatusSkipped},
      {"changed object overwrites",
       [](Fixture& f, Planner&) {
         f.source->Add(Header("a"), "new");
         PutAtDestination(*f.sink, "a", "old");
       },
       kActionCopy, kStatusPending, true},
      {"size,mtime ignores content when size and time agree",
       [](Fixture& f, Planner& p) {
         // The contents differ ("abc" against "xyz") but have the same length. Because the times
         // also match, the size,mtime policy skips the object.
         p.Policy = testutil::Policy({}, "size,mtime");
         auto h = Header("a");
         h.ModTime = Instant::FromUnix(1'700'000'000);  // the fake sink's first version time
         f.source->Add(h, "abc");
         PutAtDestination(*f.sink, "a", "xyz");
       },
       kActionSkip, kStatusSkipped},
      {"skip list excludes", [](Fixture& f, Planner&) { f.source->Add(Header("a.tmp"), "x"); },
       kActionSkip, kStatusExcluded},
      {"archive class is set aside",
       [](Fixture& f, Planner&) {
         auto h = Header("a");
         h.StorageClass = "GLACIER_IR";
         f.source->Add(h, "x");
       },
       kActionSkip, kStatusGlacier},
      {"archive class with action fail stops the plan",
       [](Fixture& f, Planner& p) {
         // "fail" turns an archive class into a plan error rather than setting the object aside.
         p.UnsupportedKeyAction = "fail";
         auto h = Header("deep");
         h.StorageClass = "DEEP_ARCHIVE";
         f.source->Add(h, "x");
       },
       {},
       {},
       false,
       std::string("glacier storage class object cannot be transferred: deep") + kHint},
      {"unsupported key with action warn is set aside",
       [](Fixture& f, Planner& p) {
         p.UnsupportedKeyAction = "warn";
         // Keys placed in the fake sink's unsupported_keys are reported as unsupported by the
         // destination.
         f.sink->unsupported_keys.insert("a:b");
         f.source->Add(Header("a:b"), "x");
       },
       kActionSkip, kStatusUnsupportedKey},
      {"unsupported key without an action stops the plan",
       [](Fixture& f, Planner& p) {
         // An empty action behaves like "fail".
         p.UnsupportedKeyAction = "";
         f.sink->unsupported_keys.insert("a:b");
         f.source->Add(Header("a:b"), "x");
       },
       {},
       {},
       false,
       std::string("unsupported key for destination: a:b") + kHint},
      {"delete marker ignores the skip list",
       [](Fixture& f, Planner&) { f.source->Add(Marker("a.tmp", 1, "v1")); }, kActionDeleteMarker,
       kStatusPending},
      {"object lock error names key and listed version",
       [](Fixture& f, Planner& p) {
         p.ObjectLockEnabled = true;
         // The error text shows the version as listed, which is empty for Header("k"). The next
         // test shows the lookup itself receives "null".
         struct LockFails : testing::FakeSource {
           Result<ports::ObjectLockInfo> GetObjectLock(const Context&, const std::string&,
                                                       const std::string&) override {
             return Fail(Error::New("AccessDenied"));
           }
         };
         f.source = std::make_shared<LockFails>();
         // NewPlanner captured the old source, so the planner must be pointed at the replacement
         // as well.
         p.Source = f.source;
         f.source->Add(Header("k"), "x");
       },
       {},
       {},
       false,
       "read object lock for k@: AccessDenied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Every case gets a fresh fixture and a planner whose skip list holds ".tmp".
    Planner p = f.NewPlanner({".tmp"});
    c.setup(f, p);
    auto out = RunPlan(p);
    if (!c.error.empty()) {
      EXPECT_EQ(out.err.Text(), c.error);
      EXPECT_TRUE(out.tasks.empty());
      continue;
    }
    ASSERT_FALSE(out.err) << out.err.Text();
    ASSERT_EQ(out.tasks.size(), 1u);
    const model::Task& t = out.tasks[0];
    EXPECT_EQ(t.Action, c.action);
    EXPECT_EQ(t.Status, c.status);
    EXPECT_EQ(t.Overwrite, c.overwrite);
    EXPECT_EQ(t.RunID, "run-1");
    EXPECT_FALSE(t.VersionID.empty());  // "null" for an unversioned object
  }
}

TEST(ClassifyTest, BaseTaskCarriesTheHeaderAndLockSettings) {
  Fixture f;
  auto h = Header("k", 1'650'000'000);
  h.Metadata = {{"a", "1"}};
  h.StorageClass = "STANDARD";
  f.source->Add(h, "data");
  Planner p = f.NewPlanner();
  p.ObjectLockEnabled = true;
  struct Locked : testing::FakeSource {
    Result<ports::ObjectLockInfo> GetObjectLock(const Context&, const std::string& key,
                                                const std::string& version) override {
      EXPECT_EQ(key, "k");
      EXPECT_EQ(version, "null");
      // "GOVERNANCE" and "ON" are mapped to kRetentionGovernance and kLegalHoldOn on the task.
      return ports::ObjectLockInfo{"GOVERNANCE", Instant::FromUnix(2'000'000'000), "ON"};
    }
  };
  auto locked = std::make_shared<Locked>();
  locked->Add(h, "data");
  p.Source = locked;
  auto out = RunPlan(p);
  ASSERT_EQ(out.tasks.size(), 1u);
  const model::Task& t = out.tasks[0];
  EXPECT_EQ(t.VersionID, "null");
  // 4 is the length of "data".
  EXPECT_EQ(t.Size, 4);
  EXPECT_EQ(t.ModTime, Instant::FromUnix(1'650'000'000));
  EXPECT_EQ(t.Metadata, (model::StringMap{{"a", "1"}}));
  EXPECT_EQ(t.StorageClass, "STANDARD");
  EXPECT_EQ(t.RetentionMode, model::kRetentionGovernance);
  EXPECT_EQ(t.RetainUntilDate, Instant::FromUnix(2'000'000'000));
  EXPECT_EQ(t.LegalHold, model::kLegalHoldOn);
}

// Each baseline row is compared with the source by content. "done-same" is Completed with equal
// content, so it is skipped. "done-changed" is Completed with different content, so it is pending
// with overwrite. "failed" is pending and is not compared. "fresh" has no row, so it is pending.
// The marker for "gone" matches a Skipped row with the same version m1, so it is skipped.
TEST(ClassifyTest, IncrementalAgainstTheBaseline) {
  Fixture f;
  auto repo = std::make_shared<testing::FakeTaskRepository>();
  AddBaselineRow(*repo, "done-same", model::kStatusCompleted, "same");
  AddBaselineRow(*repo, "done-changed", model::kStatusCompleted, "old");
  AddBaselineRow(*repo, "failed", model::kStatusFailed, "same");
  AddBaselineRow(*repo, "gone", model::kStatusSkipped, "", "m1");
  f.source->Add(Header("done-same"), "same");
  f.source->Add(Header("done-changed"), "new");
  f.source->Add(Header("failed"), "same");
  f.source->Add(Header("fresh"), "x");
  f.source->Add(Marker("gone", 1, "m1"));
  // The destination is never asked in an incremental pass.
  PutAtDestination(*f.sink, "fresh", "x");
  // Any stat on the sink now fails the plan, so a clean run proves the destination was not
  // consulted.
  f.sink->stat_error = Error::New("stat must not be called");
  Planner p = f.NewPlanner();
  p.Baseline = repo;
  auto out = RunPlan(p);
  ASSERT_FALSE(out.err) << out.err.Text();
  std::map<std::string, std::pair<model::TaskStatus, bool>> got;
  for (const auto& t : out.tasks) got[t.Key] = {t.Status, t.Overwrite};
  using P = std::pair<model::TaskStatus, bool>;
  EXPECT_EQ(got["done-same"], P(model::kStatusSkipped, false));
  EXPECT_EQ(got["done-changed"], P(model::kStatusPending, true));
  EXPECT_EQ(got["failed"], P(model::kStatusPending, false));  // not compared
  EXPECT_EQ(got["fresh"], P(model::kStatusPending, false));
  EXPECT_EQ(got["gone"], P(model::kStatusSkipped, false));
}

// v1 is done in the baseline, so it is skipped even though its content differs ("other content"
// against "x"). v2 has no row, so it is pending. Tasks follow listing order.
TEST(ClassifyTest, IncrementalVersionedDoneVersionIsSkippedWithoutComparing) {
  Fixture f;
  auto repo = std::make_shared<testing::FakeTaskRepository>();
  AddBaselineRow(*repo, "k", model::kStatusCompleted, "other content", "v1");
  f.source->Add(Header("k", 1, "v1"), "x");
  f.source->Add(Header("k", 2, "v2"), "y");
  Planner p = f.NewPlanner();
  p.Baseline = repo;
  p.VersionFilter = ports::VersionFilter{"all", {}, {}};
  auto out = RunPlan(p);
  ASSERT_EQ(out.tasks.size(), 2u);
  EXPECT_EQ(out.tasks[0].Status, model::kStatusSkipped);
  EXPECT_EQ(out.tasks[1].Status, model::kStatusPending);
}

TEST(ClassifyTest, BaselineLookupErrorStopsThePlan) {
  struct Broken : testing::FakeTaskRepository {
    Result<std::optional<repositories::PreviousObject>> PreviousObject(
        const std::string&, const std::string&, const std::string&) override {
      return Fail(Error::New("database is locked"));
    }
  };
  Fixture f;
  f.source->Add(Header("a"), "x");
  Planner p = f.NewPlanner();
  p.Baseline = std::make_shared<Broken>();
  auto out = RunPlan(p);
  // The repository error comes back with its text unchanged.
  EXPECT_EQ(out.err.Text(), "database is locked");
  EXPECT_TRUE(out.tasks.empty());
}

// Versions of a key arrive newest first; the newest one the destination
// already holds anchors the key.
TEST(ClassifyTest, VersionedAnchorSkipsTheOlderVersions) {
  // The destination holds the contents v1 and v2. s3 carries v3, which the destination does not
  // hold, so it is pending without overwrite. s2 matches and becomes the anchor, so it is skipped.
  // s1 is older than the anchor, so it is skipped. The destination's versions of "k" are listed
  // only once.
  Fixture f;
  f.sink = std::make_shared<testing::FakeSink>(/*versioning=*/true);
  PutAtDestination(*f.sink, "k", "v1");
  PutAtDestination(*f.sink, "k", "v2");
  f.source->Add(Header("k", 30, "s3"), "v3");
  f.source->Add(Header("k", 20, "s2"), "v2");
  f.source->Add(Header("k", 10, "s1"), "v1");
  f.source->Add(Header("other", 10, "o1"), "o");
  Planner p = f.NewPlanner();
  p.VersionFilter = ports::VersionFilter{"all", {}, {}};
  auto out = RunPlan(p);
  ASSERT_FALSE(out.err);
  ASSERT_EQ(out.tasks.size(), 4u);
  EXPECT_EQ(out.tasks[0].Status, model::kStatusPending);
  EXPECT_FALSE(out.tasks[0].Overwrite);
  EXPECT_EQ(out.tasks[1].Status, model::kStatusSkipped);
  EXPECT_EQ(out.tasks[2].Status, model::kStatusSkipped);
  EXPECT_EQ(out.tasks[3].Status, model::kStatusPending);
  EXPECT_EQ(f.sink->ListVersionsCount("k"), 1);
}

// A delete marker is replayed only when it is newer than the anchor; an older
// one would land on top of the newer copy.
TEST(ClassifyTest, VersionedDeleteMarkersAgainstTheAnchor) {
  struct MarkerCase {
    const char* name;
    // Marker entries take an empty string in contents, keeping the two vectors aligned by index.
    std::vector<ports::ObjectHeader> listing;  // newest first, as S3 lists
    std::vector<std::string> contents;         // per listing entry
    std::vector<model::TaskStatus> want;
    std::vector<model::TaskAction> actions;
  };
  using model::kActionCopy;
  using model::kActionDeleteMarker;
  using model::kActionSkip;
  using model::kStatusPending;
  using model::kStatusSkipped;
  const MarkerCase cases[] = {
      {"marker older than the anchor is skipped",
       {Header("k", 30, "s3"), Marker("k", 20, "m"), Header("k", 10, "s1")},
       {"held", "", "old"},
       {kStatusSkipped, kStatusSkipped, kStatusSkipped},
       {kActionSkip, kActionSkip, kActionSkip}},
      {"marker newer than the anchor is replayed",
       {Marker("k", 30, "m"), Header("k", 20, "s2"), Header("k", 10, "s1")},
       {"", "held", "old"},
       {kStatusPending, kStatusSkipped, kStatusSkipped},
       {kActionDeleteMarker, kActionSkip, kActionSkip}},
      {"marker listed after the anchor but newer than it is replayed",
       {Header("k", 30, "s3"), Header("k", 10, "s1"), Marker("k", 20, "m")},
       {"new", "held", ""},
       {kStatusPending, kStatusSkipped, kStatusPending},
       {kActionCopy, kActionSkip, kActionDeleteMarker}},
      {"marker before any anchor is replayed",
       {Marker("k", 30, "m"), Header("k", 10, "s1")},
       {"", "new"},
       {kStatusPending, kStatusPending},
       {kActionDeleteMarker, kActionCopy}},
  };
  for (const MarkerCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.sink = std::make_shared<testing::FakeSink>(/*versioning=*/true);
    // The destination holds only "held", so the listing entry with that content is the anchor.
    PutAtDestination(*f.sink, "k", "held");
    for (size_t i = 0; i < c.listing.size(); ++i) f.source->Add(c.listing[i], c.contents[i]);
    Planner p = f.NewPlanner();
    // The cutoff is earlier than every listed time, so every entry passes the filter. For example,
    // in the third case the anchor s1 is at 10, the marker at 20 is newer and is replayed although
    // it is listed after s1, and s3 at 30 with new content is copied.
    p.VersionFilter = ports::VersionFilter{"since", Instant::FromUnix(1), {}};
    auto out = RunPlan(p);
    ASSERT_FALSE(out.err) << out.err.Text();
    ASSERT_EQ(out.tasks.size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(out.tasks[i].Status, c.want[i]) << i;
      EXPECT_EQ(out.tasks[i].Action, c.actions[i]) << i;
    }
  }
}

// The cutoff is 100. For "a", a3 at time 30 is chosen and a1 and a2 are skipped. For "b", the
// newest version is the marker at 50, so b1 is skipped and the marker adds no task. For "c", the
// times are equal and "null" sorts above "abc", so it wins. Every chosen version carries
// overwrite, including the excluded d.tmp. Within a key, tasks come out ordered by time and then
// by version id, not in listing order.
TEST(ClassifyTest, AsOfPicksTheNewestVersionPerKey) {
  Fixture f;
  f.source->Add(Header("a", 10, "a1"), "1");
  f.source->Add(Header("a", 30, "a3"), "3");
  f.source->Add(Header("a", 20, "a2"), "2");
  // Newest before the cutoff is a marker: nothing of b is copied.
  f.source->Add(Marker("b", 50, "bm"));
  f.source->Add(Header("b", 40, "b1"), "b");
  // Equal times: the greater version id wins, an empty id counting as "null".
  f.source->Add(Header("c", 60, "abc"), "c1");
  f.source->Add(Header("c", 60, ""), "c2");
  f.source->Add(Header("d.tmp", 70, "d1"), "d");
  PutAtDestination(*f.sink, "a", "3");  // no deduplication in this mode
  Planner p = f.NewPlanner({".tmp"});
  p.VersionFilter = ports::VersionFilter{"asof", Instant::FromUnix(100), {}};
  p.PlanParallel = 8;
  auto out = RunPlan(p);
  ASSERT_FALSE(out.err) << out.err.Text();
  // PlanParallel asks for 8, but asof mode plans with parallelism 1.
  EXPECT_EQ(out.parallelism, 1);
  std::vector<std::string> got;
  for (const auto& t : out.tasks) {
    got.push_back(t.Key + "@" + t.VersionID + "=" + t.Status.str() + (t.Overwrite ? "+o" : ""));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a@a1=skipped", "a@a2=skipped", "a@a3=pending+o",
                                           "b@b1=skipped", "c@abc=skipped", "c@null=pending+o",
                                           "d.tmp@d1=excluded+o"}));
}

TEST(ClassifyTest, AsOfRefusesKeysOutOfOrder) {
  Fixture f;
  f.source->Add(Header("b", 10, "b1"), "b");
  f.source->Add(Header("a", 10, "a1"), "a");
  Planner p = f.NewPlanner();
  p.VersionFilter = ports::VersionFilter{"asof", Instant::FromUnix(100), {}};
  auto out = RunPlan(p);
  // Asof mode requires keys in sorted order, so "a" arriving after "b" stops the plan.
  EXPECT_EQ(out.err.Text(),
            "source listing not in lexicographic key order (\"a\" after \"b\"): the planner "
            "requires keys returned in sorted order");
  EXPECT_TRUE(out.tasks.empty());
}

}  // namespace
}  // namespace velkor::planner
