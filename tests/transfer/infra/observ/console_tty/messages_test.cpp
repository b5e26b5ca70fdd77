/*
 * Checks the text GetMessage builds for each console event, in English and Ukrainian. Helpers wrap
 * GetMessage for each catalog and turn a skip result into "<skip>". Another helper builds the
 * expected summary box from a header and its lines between 40-character rules, and a third
 * converts ObjectStats into the JSON a payload carries. The tests cover the plan, sync and verify
 * summary boxes and single-line messages with their number, size and time formats. They also cover
 * a catalog that lacks a text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer/domain/model/stats_json.hpp"
#include "transfer/infra/observ/console_tty/console.hpp"

namespace velkor::console_tty {
namespace {

using nlohmann::json;

// The box rule is one box-drawing character repeated 40 times, built once when the test binary
// starts.
const std::string kRule = [] {
  std::string r;
  for (int i = 0; i < 40; ++i) r += "─";
  return r;
}();

std::string En(const json& payload) {
  // GetMessage returns the text and a skip flag; a skipped message becomes a marker so a test can
  // tell it apart from an empty text.
  auto [text, skip] = GetMessage(translations::EnUS().Console, payload);
  return skip ? "<skip>" : text;
}

std::string Ua(const json& payload) {
  auto [text, skip] = GetMessage(translations::Ukrainian().Console, payload);
  return skip ? "<skip>" : text;
}

// The expected box starts with a newline and puts the header, indented by two spaces, between two
// rules. It ends with a closing rule and no trailing newline.
std::string Box(const std::string& header, const std::vector<std::string>& lines) {
  std::string out = "\n" + kRule + "\n  " + header + "\n" + kRule + "\n";
  for (const std::string& l : lines) out += l + "\n";
  return out + kRule;
}

// Arguments fill ObjectStats in the order of its counters and then its byte totals, and
// model::ToJSON gives the objectStats value a payload carries.
json Stats(int64_t total, int64_t succeeded, int64_t skipped, int64_t excluded, int64_t bytes,
           int64_t done, int64_t skipped_bytes, int64_t excluded_bytes) {
  model::ObjectStats s;
  s.TotalCount = total;
  s.SucceededCount = succeeded;
  s.SkippedCount = skipped;
  s.ExcludedCount = excluded;
  s.TotalBytes = bytes;
  s.DoneBytes = done;
  s.SkippedBytes = skipped_bytes;
  s.ExcludedBytes = excluded_bytes;
  return model::ToJSON(s);
}

TEST(ConsoleTtyMessagesTest, PlanCompletedBoxes) {
  json plan = {{"type", "plan_completed"},
               {"runID", "r1"},
               {"planOnly", true},
               {"resume", false},
               {"objectStats", Stats(10, 0, 4, 0, 1000, 0, 400, 0)}};
  // Ten objects with four skipped gives 6 to transfer, and 1000 bytes minus 400 skipped gives 600
  // B; plan-only mode titles the box PLAN CREATED.
  EXPECT_EQ(En(plan),
            Box("PLAN CREATED", {"  ✓ Run-ID: r1", "  ✓ Objects analyzed: 10",
                                 "  ✓ Objects to transfer: 6", "  ✓ Objects skipped: 4",
                                 "  ✓ Data to transfer: 600 B", "  ✓ Data skipped: 400 B"}));

  plan["planOnly"] = false;
  // With no skipped bytes the Data skipped line is left out, though Objects skipped still shows 4.
  // Without plan-only the header becomes PLAN READY.
  plan["objectStats"] = Stats(10, 0, 4, 0, 1000, 0, 0, 0);
  EXPECT_EQ(En(plan), Box("PLAN READY", {"  ✓ Run-ID: r1", "  ✓ Objects analyzed: 10",
                                         "  ✓ Objects to transfer: 6", "  ✓ Objects skipped: 4",
                                         "  ✓ Data to transfer: 1000 B"}));

  // Resume wins over plan-only; a snapshot's stats are read like the record.
  plan["planOnly"] = true;
  plan["resume"] = true;
  // Objects left is 2000 minus 500 uploaded, 100 skipped and 10 excluded, which gives 1,390. Data
  // to transfer is 3 MiB minus 1 MiB done minus 512 KiB skipped, which gives 1.5 MB. Counts above
  // 999 get comma separators.
  model::ProgressSnapshot snap;
  snap.Stats.TotalCount = 2000;
  snap.Stats.SucceededCount = 500;
  snap.Stats.SkippedCount = 100;
  snap.Stats.ExcludedCount = 10;
  snap.Stats.TotalBytes = 3 << 20;
  snap.Stats.DoneBytes = 1 << 20;
  snap.Stats.SkippedBytes = 512 << 10;
  plan["objectStats"] = model::ToJSON(snap);
  EXPECT_EQ(En(plan), Box("RESUME READY", {"  ✓ Run-ID: r1", "  ✓ Total objects: 2,000",
                                           "  ✓ Uploaded objects: 500", "  ✓ Objects left: 1,390",
                                           "  ✓ Data to transfer: 1.5 MB"}));

  // Missing stats and run id: zeros, and the raw placeholder for the id.
  EXPECT_EQ(En(json{{"type", "plan_completed"}, {"resume", "true"}}),
            Box("PLAN READY",
                {"  ✓ Run-ID: <nil>", "  ✓ Objects analyzed: 0", "  ✓ Objects to transfer: 0",
                 "  ✓ Objects skipped: 0", "  ✓ Data to transfer: 0 B"}));
}

TEST(ConsoleTtyMessagesTest, SyncAndVerifySummaries) {
  // 1536 done bytes show as 1.5 KB, and 3725.4 seconds rounds to 3725 and shows as 1h 2m 5s. A
  // key_history with all counts at zero adds no line.
  json done = {{"type", "sync_completed"},
               {"runID", "r1"},
               {"objectStats", Stats(0, 1234567, 0, 0, 0, 1536, 0, 0)},
               {"duration", 3725.4},
               {"key_history", {{"complete", 0}, {"partial", 0}, {"fully_skipped", 0}}}};
  const std::vector<std::string> base = {"  ✓ Run-ID: r1", "  ✓ Objects transferred: 1,234,567",
                                         "  ✓ Data transferred: 1.5 KB",
                                         "  ✓ Total time: 1h 2m 5s"};
  EXPECT_EQ(En(done), Box("RUN COMPLETED", base));

  // A non-zero key_history count adds the Version History line, and the string "1" is read as the
  // number 1. The Object Lock line lists governance, compliance and legal hold but not the none
  // count.
  done["key_history"] = {{"complete", 3}, {"partial", "1"}, {"fully_skipped", 0}};
  done["object_lock"] = {{"governance", 0}, {"compliance", 0}, {"legal_hold", 2}, {"none", 9}};
  std::vector<std::string> more = base;
  more.push_back("  ✓ Version History: 3 complete, 1 partial, 0 fully skipped");
  more.push_back("  ✓ Object Lock: 0 governance, 0 compliance, 2 legal hold");
  EXPECT_EQ(En(done), Box("RUN COMPLETED", more));
  // The Ukrainian catalog has no text for those two lines: they are left out.
  EXPECT_EQ(Ua(done).find("Version"), std::string::npos);
  // Apart from the two missing lines, the Ukrainian box uses its own header and labels with the
  // same number, size and time formats.
  EXPECT_EQ(Ua(done),
            Box("ЗАПУСК ЗАВЕРШЕНО", {"  ✓ ID запуску: r1", "  ✓ Передано об'єктів: 1,234,567",
                                     "  ✓ Передано даних: 1.5 KB", "  ✓ Загальний час: 1h 2m 5s"}));

  // Mismatches and errors get a cross mark, the string "2" is accepted as a count, and 59.6
  // seconds rounds to 60s.
  EXPECT_EQ(En(json{{"type", "verify_completed"},
                    {"runID", "r1"},
                    {"matched", 1000},
                    {"mismatched", 1},
                    {"errors", "2"},
                    {"duration", 59.6}}),
            Box("VERIFICATION COMPLETED", {"  ✓ Matched: 1,000", "  ✗ Mismatched: 1",
                                           "  ✗ Errors: 2", "  ✓ Total time: 60s"}));
}

TEST(ConsoleTtyMessagesTest, SingleLines) {
  // Durations print with two decimals, so 1.005 shows as 1.00s, and a "null" version is left off
  // the key. task_pending without a size prints <nil>, task_skipped omits its version, and a
  // missing thread_id prints <nil>. The string "true" on plan_started is not taken as resume, and
  // a glacier_warning count of "3" reads as 3 while "3.5" reads as 0.
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"type", "task_finished"},
        {"key", "a.txt"},
        {"version_id", "null"},
        {"bytes", 2048},
        {"duration", 0.5},
        {"multipart", false},
        {"thread_id", "Thread - 3"}},
       "Completed: a.txt (2048 bytes in 0.50s, single-part, worker Thread - 3)"},
      {{{"type", "task_finished"},
        {"key", "big"},
        {"version_id", "v2"},
        {"bytes", 1},
        {"duration", 1.005},
        {"multipart", true},
        {"thread_id", "Thread - 1"}},
       "Completed: big - v2 (1 bytes in 1.00s, multipart, worker Thread - 1)"},
      {{{"type", "task_retry"},
        {"key", "a.txt"},
        {"attempt", 2},
        {"max", 4},
        {"dir", "read"},
        {"error", "timeout"},
        {"delay_ms", 200},
        {"thread_id", "Thread - 1"}},
       "Retrying: a.txt (attempt 2/4, read error: timeout, worker Thread - 1)"},
      {{{"type", "task_pending"}, {"key", "d"}, {"version_id", "v1"}, {"action", "delete_marker"}},
       "Queued: d - v1 (<nil> bytes)"},
      {{{"type", "task_pending"}, {"key", "a"}, {"size", 5}}, "Queued: a (5 bytes)"},
      {{{"type", "task_skipped"}, {"key", "a"}, {"size", 5}, {"version_id", "v1"}},
       "Skipped: a (5 bytes)"},
      {{{"type", "task_resumed"}, {"key", "a"}, {"attempt", 3}, {"version_id", "v1"}},
       "Resuming: a - v1 (attempt #3)"},
      {{{"type", "resume_pending_loaded"}, {"count", 7}}, "Loaded 7 pending tasks to resume"},
      {{{"type", "task_started"}, {"key", "a"}, {"attempt", 1}, {"thread_id", "Thread - 2"}},
       "Uploading: a (attempt #1, worker Thread - 2)"},
      {{{"type", "task_failed"}, {"key", "a"}, {"error", "x"}},
       "Failed: a - Error: x (worker <nil>)"},
      {{{"type", "glacier_skipped"}, {"key", "g"}, {"version_id", "v9"}},
       "WARN: Skipped GLACIER object: g - v9"},
      {{{"type", "unsupported_key_skipped"}, {"key", "a:b"}, {"version_id", "null"}},
       "⚠ Skipped unsupported key: a:b"},
      {{{"type", "partial_version_history_warning"}, {"count", 4}},
       "⚠ 4 keys have partial version history (some versions skipped due to Glacier storage "
       "class)"},
      {{{"type", "run_finished"}, {"status", "failed"}}, "Run finished with status: failed"},
      {{{"type", "verify_object_ok"},
        {"key", "a"},
        {"version_id", "v1"},
        {"md5", "abc"},
        {"thread_id", "Thread - 1"}},
       "OK: a (md5: abc, worker Thread - 1)"},
      {{{"type", "verify_object_mismatch"},
        {"key", "a"},
        {"version_id", "v1"},
        {"md5", "bbb"},
        {"expected", "aaa"},
        {"got", "bbb"},
        {"thread_id", "Thread - 1"}},
       "MISMATCH: a (expected: aaa, got: bbb, worker Thread - 1)"},
      {{{"type", "verify_object_error"},
        {"key", "a"},
        {"version_id", "v1"},
        {"error", "gone"},
        {"thread_id", "Thread - 1"}},
       "ERROR: a - gone (worker Thread - 1)"},
      {{{"type", "plan_started"}, {"resume", "true"}}, "Planning..."},
      {{{"type", "sync_started"}, {"resume", true}}, "Resuming upload..."},
      {{{"type", "verify_started"}, {"resume", true}}, "Resuming verification..."},
      {{{"type", "verify_started"}}, "Verifying..."},
      {{{"type", "glacier_warning"}, {"count", "3"}},
       "\n⚠ Warning: 3 GLACIER objects detected.\n  Restore required before migration."},
      {{{"type", "glacier_warning"}, {"count", "3.5"}},
       "\n⚠ Warning: 0 GLACIER objects detected.\n  Restore required before migration."},
      {{{"type", "unsupported_key_warning"}, {"count", 2}},
       "\n⚠ Warning: 2 objects skipped — keys contain characters unsupported by the destination "
       "filesystem.\n  Use --unsupported-key-action=skip to confirm this behaviour."},
  };
  // Each failure prints the payload's JSON so the failing case can be told apart.
  for (const auto& [payload, want] : cases) EXPECT_EQ(En(payload), want) << payload.dump();
}

TEST(ConsoleTtyMessagesTest, UkrainianUsesItsOwnTextsAndSkipsWhatItLacks) {
  // Ukrainian has its own task_started text but no partial_version_history_warning text, so that
  // message comes back as skipped.
  EXPECT_EQ(
      Ua(json{{"type", "task_started"}, {"key", "a"}, {"attempt", 1}, {"thread_id", "Thread - 2"}}),
      "Завантаження: a (спроба #1, воркер Thread - 2)");
  EXPECT_EQ(Ua(json{{"type", "partial_version_history_warning"}, {"count", 4}}), "<skip>");
}

}  // namespace
}  // namespace velkor::console_tty
