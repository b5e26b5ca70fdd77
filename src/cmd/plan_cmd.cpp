// plan list and plan inspect: read-only reports over the run-state database.
#include <sstream>
#include <string>

#include "cmd/plan_report.hpp"
#include "fmtutil/fmtutil.hpp"
#include "fmtutil/printf.hpp"
#include "platform/tabwriter.hpp"

namespace velkor::cmd {

using platform::cli::Arguments;
using platform::cli::Command;

namespace {

// The duration as fractional seconds, so a run of one and a half seconds gives 1.5; both the table
// cell and the JSON DurationSecs field use it.
double durationSeconds(const model::RunSummaryRow& row) {
  return std::chrono::duration<double>(row.Duration()).count();
}

// Writes a header row, a rule row and one row per run as tab-separated cells, which the TabWriter
// aligns into columns; nothing is aligned until Flush, whose error is returned.
Error printRunTable(std::ostream& out, const translations::PlanStrings& texts,
                    const std::vector<model::RunSummaryRow>& rows) {
  platform::TabWriter w(out, 0, 2, 2);
  auto line = [&w](std::initializer_list<std::string> cells) {
    std::string text;
    for (const std::string& c : cells) text += (text.empty() ? "" : "\t") + c;
    w.Write(text + "\n");
  };
  line({texts.ListHeaderRun, texts.ListHeaderStatus, texts.ListHeaderStarted,
        texts.ListHeaderObjects, texts.ListHeaderBytes, texts.ListHeaderDuration,
        texts.ListHeaderFailures, texts.ListHeaderJob});
  // Rule widths are fixed per column and do not follow the lengths of the header texts in the
  // chosen language.
  line({reportRule(6), reportRule(6), reportRule(4), reportRule(7), reportRule(5), reportRule(8),
        reportRule(8), reportRule(3)});
  for (const model::RunSummaryRow& row : rows) {
    const double secs = durationSeconds(row);
    // The run ID is cut to its first 40 bytes and, like the status, stripped of control
    // characters; a zero or negative duration shows "--".
    line({fmtutil::StripControl(row.RunID.substr(0, 40)), fmtutil::StripControl(row.Status.str()),
          reportTime(row.StartedAt), fmtutil::FormatNumber(row.ObjectCount),
          fmtutil::FormatBytes(row.TotalBytes), secs > 0 ? fmtutil::FormatDuration(secs) : "--",
          std::to_string(row.FailureCount), std::to_string(row.LastJobNumber)});
  }
  return w.Flush();
}

// Emits a JSON array with one object per run, in the order the store returned them; runPlanList
// returns earlier when there are no rows.
Error printRunJSON(std::ostream& out, const std::vector<model::RunSummaryRow>& rows) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::array();
  for (const model::RunSummaryRow& row : rows) {
    doc.push_back(state::RunSummaryDTO{
        .RunID = row.RunID,
        .Status = row.Status.str(),
        .Date = reportTime(row.StartedAt, 10),
        .StartedAt = row.StartedAt.RFC3339(),
        .Objects = row.ObjectCount,
        .Bytes = row.TotalBytes,
        .DurationSecs = durationSeconds(row),
        .Failures = row.FailureCount,
        .LastJob = row.LastJobNumber,
    });
  }
  return writeReportJSON(out, doc);
}

// The figures of one inspected run, read from the store.
struct inspectFigures {
  repositories::RunStatusResult run;
  // The latest job number; it stays 0 when the figures are not incremental.
  int64_t job = 0;
  model::ObjectStats objects;
  std::vector<repositories::StorageClassCount> classes;
  state::KeyAnalysisResult keys;
  model::KeyHistoryStats history;
  model::ObjectLockStats locks;
  // The bytes no other counter covers, computed in readFigures.
  int64_t left = 0;
};

// Reads every figure, scoped to the latest job when `incremental`.
Result<inspectFigures> readFigures(state::Store& store, const std::string& run_id,
                                   bool incremental) {
  // Queries run one after another, and the first failure ends the read with its own wrapped
  // message. The run status is read in both modes; only the statistics switch to their ByJob
  // forms.
  inspectFigures f;
  auto status = store.Status(run_id);
  if (!status) return Fail(Wrap(status.error(), "failed to get run status"));
  f.run = *status;
  // The job number must be known before any ByJob query, since they all take f.job.
  if (incremental) {
    auto job = store.LatestJobNumber(run_id);
    if (!job) return Fail(Wrap(job.error(), "failed to resolve latest job number"));
    f.job = *job;
  }
  auto objects = incremental ? store.ObjectStatsByJob(run_id, f.job) : store.ObjectStats(run_id);
  if (!objects) return Fail(Wrap(objects.error(), "failed to get object stats"));
  f.objects = *objects;
  auto classes =
      incremental ? store.StorageClassCountsByJob(run_id, f.job) : store.StorageClassCounts(run_id);
  if (!classes) return Fail(Wrap(classes.error(), "failed to get storage class counts"));
  f.classes = std::move(*classes);
  auto keys = incremental ? store.KeyAnalysisByJob(run_id, f.job) : store.KeyAnalysis(run_id);
  if (!keys) return Fail(Wrap(keys.error(), "failed to analyze keys"));
  f.keys = *keys;
  auto history =
      incremental ? store.KeyHistoryStatsByJob(run_id, f.job) : store.KeyHistoryStats(run_id);
  if (!history) return Fail(Wrap(history.error(), "failed to compute version history stats"));
  f.history = *history;
  auto locks =
      incremental ? store.ObjectLockStatsByJob(run_id, f.job) : store.ObjectLockStats(run_id);
  if (!locks) return Fail(Wrap(locks.error(), "failed to compute object lock stats"));
  f.locks = *locks;
  // Every status but "glacier" and "unsupported_key" is subtracted, so what
  // is left is the volume set aside.
  const model::ObjectStats& s = f.objects;
  // E.g. total 100, done 60, failed 10, pending 20 and the rest 0 leaves 10.
  f.left = s.TotalBytes - s.DoneBytes - s.FailedBytes - s.SkippedBytes - s.ExcludedBytes -
           s.PendingBytes - s.RunningBytes;
  return f;
}

// True when any version carries retention or a legal hold; NoLockSettings alone does not count, so
// the section is hidden when nothing is locked.
bool anyLock(const model::ObjectLockStats& l) {
  return l.RetentionGovernance > 0 || l.RetentionCompliance > 0 || l.LegalHoldOn > 0;
}

// True when any key has history figures; it decides both the text section and the JSON
// VersionHistory field.
bool anyHistory(const model::KeyHistoryStats& h) {
  return h.CompleteHistory > 0 || h.PartialHistory > 0 || h.FullySkipped > 0;
}

// Prints the Status, Objects and Data blocks every time. The storage-class, object-lock,
// version-history and issues blocks appear only when they have something to show.
void printInspectText(std::ostream& out, const translations::PlanStrings& t,
                      const std::string& run_id, bool incremental, const inspectFigures& f) {
  using fmtutil::FormatBytes;
  using fmtutil::Sprintf;
  const model::ObjectStats& s = f.objects;
  // The title comes from the catalog format filled with the run ID, followed by a 37-character
  // rule.
  out << Sprintf(t.SummaryTitleFormat, {run_id}) << "\n" << reportRule(37) << "\n";
  out << Sprintf("%-18s %s\n", {t.Status, f.run.Status.str()});
  out << Sprintf("%-18s %s\n", {t.StartedAt, reportTime(f.run.StartedAt)});
  // A zero finish time means the run has not finished, so that line is left out.
  if (!f.run.FinishedAt.IsZero()) {
    out << Sprintf("%-18s %s\n", {t.FinishedAt, reportTime(f.run.FinishedAt)});
  }
  // The job line appears only with --incremental, naming the job the figures are scoped to.
  if (incremental) out << Sprintf("%-18s %d\n", {t.Job, f.job});

  out << "\n" << Sprintf("%s\n", {t.Objects});
  for (const auto& [label, n] : {std::pair{t.ObjectsTotal, s.TotalCount},
                                 {t.ObjectsPending, s.PendingCount},
                                 {t.ObjectsRunning, s.RunningCount},
                                 {t.ObjectsFinished, s.SucceededCount},
                                 {t.ObjectsSkipped, s.SkippedCount},
                                 {t.ObjectsFailed, s.FailedCount},
                                 {t.ObjectsExcluded, s.ExcludedCount}}) {
    // %-18s pads each label to 18 columns so the counts line up.
    out << Sprintf("%-18s %d\n", {label, n});
  }

  out << "\n" << Sprintf("%s\n", {t.Data});
  // "Left" is the remainder computed in readFigures, not a stored counter.
  for (const auto& [label, n] : {std::pair{t.DataTransferred, s.DoneBytes},
                                 {t.DataLeft, f.left},
                                 {t.DataTotal, s.TotalBytes},
                                 {t.DataExcluded, s.ExcludedBytes}}) {
    out << Sprintf("%-18s %s\n", {label, FormatBytes(n)});
  }

  if (!f.classes.empty()) {
    out << "\n" << Sprintf("%s\n", {t.StorageClasses});
    for (const repositories::StorageClassCount& c : f.classes) {
      // An empty class prints as "(none)". The share goes through reportPercent, so a zero object
      // total gives 0.0% rather than a division by zero.
      const std::string name = (c.StorageClass.empty() ? "(none)" : c.StorageClass) + ":";
      out << Sprintf(
          "  %-20s %5.1f%%   %d objects   %s\n",
          {name, reportPercent(c.Count, s.TotalCount), c.Count, FormatBytes(c.TotalSize)});
    }
  }

  if (anyLock(f.locks)) {
    const model::ObjectLockStats& l = f.locks;
    out << "\n" << Sprintf("%s\n", {t.ObjectLock});
    for (const auto& [label, n] :
         {std::pair{t.ObjectLockRetentionGovernance, l.RetentionGovernance},
          {t.ObjectLockRetentionCompliance, l.RetentionCompliance},
          {t.ObjectLockLegalHoldOn, l.LegalHoldOn},
          {t.ObjectLockNoSettings, l.NoLockSettings}}) {
      // Counts are versions, not keys, because lock settings belong to each object version.
      out << Sprintf("  %-26s %d versions\n", {label, n});
    }
  }

  if (anyHistory(f.history)) {
    const model::KeyHistoryStats& h = f.history;
    out << "\n" << Sprintf("%s\n", {t.VersionHistory});
    out << Sprintf("  %-22s %d keys\n", {t.VersionHistoryComplete, h.CompleteHistory});
    // A warning sign is appended to the partial-history line only when that count is nonzero.
    out << Sprintf(h.PartialHistory > 0 ? "  %-22s %d keys    ⚠\n" : "  %-22s %d keys\n",
                   {t.VersionHistoryPartial, h.PartialHistory});
    out << Sprintf("  %-22s %d keys\n", {t.VersionHistoryFullySkipped, h.FullySkipped});
  }

  const state::KeyAnalysisResult& k = f.keys;
  // The block appears when either count is nonzero, and each line is then skipped when its own
  // count is zero.
  if (k.CaseConflictCount > 0 || k.UnsupportedCount > 0) {
    out << "\n" << Sprintf("%s\n", {t.PotentialIssues});
    for (const auto& [label, n, size] :
         {std::tuple{t.CaseConflicts, k.CaseConflictCount, k.CaseConflictSize},
          {t.UnsupportedKeys, k.UnsupportedCount, k.UnsupportedSize}}) {
      if (n == 0) continue;
      out << Sprintf("%-20s %5.1f%%   %d objects   %s\n",
                     {label, reportPercent(n, s.TotalCount), n, FormatBytes(size)});
    }
  }
}

// Builds the JSON form of the same figures. Optional parts stay null under the same conditions
// that hide the text blocks. StorageClasses is always present, as an empty array when there are
// none.
state::PlanInspectDTO inspectDTO(const std::string& run_id, const inspectFigures& f) {
  const model::ObjectStats& s = f.objects;
  state::PlanInspectDTO dto{
      .RunID = run_id,
      .Status = f.run.Status.str(),
      .StartedAt = f.run.StartedAt,
      .FinishedAt =
          f.run.FinishedAt.IsZero() ? std::nullopt : std::optional<Instant>(f.run.FinishedAt),
      .Objects = {.Total = s.TotalCount,
                  .Pending = s.PendingCount,
                  .Running = s.RunningCount,
                  .Succeeded = s.SucceededCount,
                  .Skipped = s.SkippedCount,
                  .Failed = s.FailedCount,
                  .Excluded = s.ExcludedCount},
      .Data = {.Transferred = s.DoneBytes,
               .Left = f.left,
               .Total = s.TotalBytes,
               .Excluded = s.ExcludedBytes},
      .StorageClasses = {},
      .VersionHistory = std::nullopt,
      .ObjectLock = std::nullopt,
      .Issues = std::nullopt,
  };
  // Shares are computed against all objects of the figures, as in the text output.
  for (const repositories::StorageClassCount& c : f.classes) {
    dto.StorageClasses.push_back({.StorageClass = c.StorageClass,
                                  .Percent = reportPercent(c.Count, s.TotalCount),
                                  .Count = c.Count,
                                  .TotalSize = c.TotalSize});
  }
  if (anyHistory(f.history)) {
    dto.VersionHistory =
        state::PlanInspectVersionHistoryDTO{.CompleteHistory = f.history.CompleteHistory,
                                            .PartialHistory = f.history.PartialHistory,
                                            .FullySkipped = f.history.FullySkipped};
  }
  if (anyLock(f.locks)) {
    dto.ObjectLock =
        state::PlanInspectObjectLockDTO{.RetentionGovernance = f.locks.RetentionGovernance,
                                        .RetentionCompliance = f.locks.RetentionCompliance,
                                        .LegalHoldOn = f.locks.LegalHoldOn,
                                        .NoLockSettings = f.locks.NoLockSettings};
  }
  const state::KeyAnalysisResult& k = f.keys;
  // Issues holds only the kinds with a nonzero count; each carries the count, the size and the
  // share of all objects.
  if (k.CaseConflictCount > 0 || k.UnsupportedCount > 0) {
    state::PlanInspectIssues issues;
    if (k.CaseConflictCount > 0) {
      issues.CaseConflicts = state::IssueDetail{k.CaseConflictCount, k.CaseConflictSize,
                                                reportPercent(k.CaseConflictCount, s.TotalCount)};
    }
    if (k.UnsupportedCount > 0) {
      issues.Unsupported = state::IssueDetail{k.UnsupportedCount, k.UnsupportedSize,
                                              reportPercent(k.UnsupportedCount, s.TotalCount)};
    }
    dto.Issues = issues;
  }
  return dto;
}

}  // namespace

// Both subcommands bind to the same RootOptions fields, such as o.JSON and the report flags; this
// works because one command line runs only one subcommand.
void CommandTree::registerPlanFlags() {
  RootOptions& o = rootOpts;
  platform::cli::FlagSet& list = planListCmd.Flags();
  registerReportFlags(list, o);
  list.IntVar(&o.Limit, "limit", "", 30, "Maximum number of runs to display");
  list.StringVar(&o.StatusFilter, "status", "", "",
                 "Filter by run status (completed, failed, running, planned, pending)");
  list.BoolVar(&o.JSON, "json", "", false, "Output as JSON array");

  platform::cli::FlagSet& inspect = planInspectCmd.Flags();
  registerReportFlags(inspect, o);
  inspect.StringVar(&o.RunID, "run-id", "", "", "Run identifier (required)");
  inspect.BoolVar(&o.JSON, "json", "", false, "Output as JSON");
  inspect.BoolVar(&o.Incremental, "incremental", "", false,
                  "Scope stats to the latest planning pass (job) for the run");
}

// The status filter is checked before the store is opened, so an unknown word fails without
// touching the database.
Error CommandTree::runPlanList(Command& cmd, const Arguments&) {
  auto texts = startReportCommand(cmd, rootOpts);
  if (!texts) return texts.error();
  const std::string& status = rootOpts.StatusFilter;
  if (!status.empty() && !validRunStatuses.contains(status)) {
    return Error::New(fmtutil::Sprintf(texts->ListUnknownStatus, {status}));
  }
  // The default of 30 applies only when the flag is given; otherwise all runs.
  int limit = 0;
  // An explicit --limit of 0 or below is rejected, so a 0 reaching the store can only mean the
  // flag was absent.
  if (cmd.Flags().Changed("limit")) {
    if (rootOpts.Limit < 1) return Error::New("--limit must be greater than 0");
    limit = rootOpts.Limit;
  }
  auto store = reportStore::Open(rootOpts);
  if (!store) return store.error();
  auto rows = (*store)->ListRunSummaries(limit, status);
  if (!rows) return Wrap(rows.error(), "failed to list runs");

  std::ostream& out = cmd.OutOrStdout();
  // When no rows match, the catalog's message is printed even with --json, instead of an empty
  // array.
  if (rows->empty()) {
    out << fmtutil::Sprintf("%s\n", {texts->NoRunsFound});
    return {};
  }
  if (rootOpts.JSON) return printRunJSON(out, *rows);
  return printRunTable(out, *texts, *rows);
}

// Needs --run-id. All figures are read before anything is printed, so a failing query leaves no
// partial report.
Error CommandTree::runPlanInspect(Command& cmd, const Arguments&) {
  auto texts = startReportCommand(cmd, rootOpts);
  if (!texts) return texts.error();
  if (rootOpts.RunID.empty()) return Error::New("--run-id is required");
  auto store = reportStore::Open(rootOpts);
  if (!store) return store.error();
  const bool incremental = rootOpts.Incremental;
  // get() hands over the store, while the reportStore holder keeps it and closes it when this
  // function returns.
  auto figures = readFigures(store->get(), rootOpts.RunID, incremental);
  if (!figures) return figures.error();

  std::ostream& out = cmd.OutOrStdout();
  // --json writes the DTO and returns any stream error; the text form ignores stream errors and
  // always returns success.
  if (rootOpts.JSON) return writeReportJSON(out, inspectDTO(rootOpts.RunID, *figures));
  printInspectText(out, *texts, rootOpts.RunID, incremental, *figures);
  return {};
}

}  // namespace velkor::cmd
