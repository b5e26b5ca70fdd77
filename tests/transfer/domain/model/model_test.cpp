/*
 * Table-driven checks of small domain helpers: version id normalisation, archive storage class
 * detection, the baseline status predicate, the timestamp rules of Task::WithStatus,
 * RunSummaryRow::Duration, auth mode validation, the source and sink error markers, and the mutex
 * and integer helpers. Every string comparison is exact and case-sensitive, so the tables pin both
 * the accepted spellings and the rejected near-misses.
 */
#include <gtest/gtest.h>

#include "platform/concurrency/mutex.hpp"
#include "transfer/domain/math/math.hpp"
#include "transfer/domain/model/errors.hpp"
#include "transfer/domain/model/stats.hpp"
#include "transfer/domain/model/task.hpp"
#include "transfer/domain/ports/endpoint.hpp"

namespace velkor::model {
namespace {

using namespace std::chrono_literals;

TEST(ModelTest, NormalizeVersionID) {
  // Only the empty id becomes "null". Whitespace and letter case are kept as they are.
  EXPECT_EQ(NormalizeVersionID(""), "null");
  EXPECT_EQ(NormalizeVersionID("null"), "null");
  EXPECT_EQ(NormalizeVersionID(" abc "), " abc ");
  EXPECT_EQ(NormalizeVersionID("NULL"), "NULL");
}

TEST(ModelTest, IsGlacierClass) {
  const std::pair<const char*, bool> cases[] = {
      {"GLACIER", true},   {"DEEP_ARCHIVE", true}, {"GLACIER_IR", true},
      {"glacier", false},  {"STANDARD", false},    {"", false},
      {"GLACIER ", false},
  };
  // The match is exact. Lower case or a trailing space is not treated as an archive class.
  for (const auto& [cls, want] : cases) EXPECT_EQ(IsGlacierClass(cls), want) << cls;
}

TEST(ModelTest, IsBaselineDoneOnlyForCompletedAndSkipped) {
  const std::pair<TaskStatus, bool> cases[] = {
      {kStatusCompleted, true}, {kStatusSkipped, true},  {kStatusFailed, false},
      {kStatusExcluded, false}, {kStatusGlacier, false}, {kStatusUnsupportedKey, false},
      {kStatusPending, false},  {kStatusRunning, false}, {TaskStatus("other"), false},
  };
  // Only Completed and Skipped count as done. Failed, set-aside and unknown statuses do not.
  for (const auto& [s, want] : cases) EXPECT_EQ(IsBaselineDone(s), want) << s;
}

// WithStatus returns a changed copy. Running restamps StartedAt with now. Completed, Skipped and
// Failed restamp EndedAt. Pending and Excluded keep both times. For example, Completed applied to
// a base with times 100 and 200 gives StartedAt 100 and EndedAt 300.
TEST(ModelTest, WithStatusStampsTheRightTimes) {
  const Instant t0 = Instant::FromUnix(100), t1 = Instant::FromUnix(200),
                now = Instant::FromUnix(300);
  Task base;
  base.Status = kStatusPending;
  base.StartedAt = t0;
  base.EndedAt = t1;
  struct Case {
    TaskStatus status;
    Instant started, ended;
  };
  const Case cases[] = {
      {kStatusPending, t0, t1},  {kStatusRunning, now, t1}, {kStatusCompleted, t0, now},
      {kStatusSkipped, t0, now}, {kStatusFailed, t0, now},  {kStatusExcluded, t0, t1},
  };
  for (const Case& c : cases) {
    Task t = base.WithStatus(c.status, now);
    EXPECT_EQ(t.Status, c.status);
    EXPECT_EQ(t.StartedAt, c.started) << c.status;
    EXPECT_EQ(t.EndedAt, c.ended) << c.status;
  }
  EXPECT_EQ(base.Status, kStatusPending);  // receiver unchanged
}

TEST(ModelTest, RunSummaryDuration) {
  RunSummaryRow r;
  // Duration is zero unless both times are set. A start at 100 and a finish at 190 give 90s, and
  // clearing the start brings it back to zero.
  EXPECT_EQ(r.Duration(), 0s);
  r.StartedAt = Instant::FromUnix(100);
  EXPECT_EQ(r.Duration(), 0s);  // no finish time
  r.FinishedAt = Instant::FromUnix(190);
  EXPECT_EQ(r.Duration(), 90s);
  r.StartedAt = Instant();
  EXPECT_EQ(r.Duration(), 0s);
}

TEST(ModelTest, AuthModes) {
  std::vector<std::string> names;
  for (const AuthMode& m : ValidAuthModes()) names.push_back(m.str());
  // Vector equality also checks order, so the order of ValidAuthModes is pinned as well.
  EXPECT_EQ(names, (std::vector<std::string>{"static", "env", "profile", "iam", "assume-role",
                                             "web-identity", "anonymous", "auto", "keyring"}));
  EXPECT_TRUE(AuthMode("keyring").IsValid());
  EXPECT_FALSE(AuthMode("Static").IsValid());
  EXPECT_FALSE(AuthMode("").IsValid());
}

// The markers keep the inner text and are still found through Wrap layers. Is sees through a
// marker to the sentinel inside it. As returns the marker, whose Err keeps the wrapped text.
// Marking an empty Error gives an empty, falsy Error.
TEST(ModelTest, SourceAndSinkErrorsAreTransparent) {
  Error src = NewSourceError(Error::New("x"));
  EXPECT_EQ(src.Text(), "x");
  EXPECT_TRUE(IsSourceError(Wrap(src, "attempt 1")));
  EXPECT_FALSE(IsSourceError(NewSinkError(Error::New("x"))));

  Error sink = NewSinkError(Wrap(ports::ErrDestinationExists(), "put"));
  EXPECT_TRUE(Is(sink, ports::ErrDestinationExists()));
  EXPECT_TRUE(Is(NewSourceError(ports::ErrDestinationExists()), ports::ErrDestinationExists()));
  const SinkError* marker = As<SinkError>(Wrap(sink, "ctx"));
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(marker->Err.Text(), "put: destination object already exists");
  EXPECT_FALSE(NewSourceError(Error()));
}

TEST(ModelTest, MutexAndIntHelpers) {
  auto mu = concurrency::NewMutex();
  mu->Lock();
  mu->Unlock();
  { concurrency::MutexLock l(*mu); }
  EXPECT_EQ(math::MinInt(3, -2), -2);
  EXPECT_EQ(math::MaxInt(3, -2), 3);
}

}  // namespace
}  // namespace velkor::model
