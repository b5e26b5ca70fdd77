// plan list objects: the object rows of one run, filtered by status words,
// storage class and one problem filter, as a table or a JSON array.
#include <fmt/format.h>

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "cmd/plan_report.hpp"
#include "fmtutil/fmtutil.hpp"
#include "fmtutil/printf.hpp"
#include "platform/quote.hpp"
#include "platform/strings.hpp"
#include "platform/tabwriter.hpp"

namespace velkor::cmd {

using platform::cli::Arguments;
using platform::cli::Command;
using state::ObjectRow;

namespace {

// Status word of the command line → stored task status; "all" filters
// nothing. The stored word "completed" is spelled "finished" here.
const std::map<std::string, std::string>& validStatuses() {
  // Built once on first call and never destroyed. Keys are the command-line words, values the
  // stored statuses, and "" means no filter.
  static const auto* const words = new std::map<std::string, std::string>{
      {"all", ""},
      {"pending", "pending"},
      {"running", "running"},
      {"finished", "completed"},
      {"skipped", "skipped"},
      {"failed", "failed"},
      {"excluded", "excluded"},
      {"glacier", "glacier"},
      {"unsupported_key", "unsupported_key"},
  };
  return *words;
}

// The stored statuses the argument selects, in order; empty selects all.
Result<std::vector<std::string>> parseStatusFilter(const std::string& arg) {
  // Lowercases and trims the argument, then splits it on '+'; e.g. " Finished + failed " yields
  // {"completed", "failed"}.
  const std::string text(TrimSpace(ToLower(arg)));
  std::vector<std::string> statuses;
  // Exactly "all" returns the empty list. Inside a combination, "all" maps to "" and is skipped,
  // so "all+failed" selects only failed.
  if (text == "all") return statuses;
  size_t start = 0;
  // The <= bound lets the piece after the last '+' be read. Empty pieces, as in "pending++failed",
  // are skipped, so an empty argument also selects all. Duplicates are kept.
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    if (plus == std::string::npos) plus = text.size();
    const std::string part(TrimSpace(std::string_view(text).substr(start, plus - start)));
    start = plus + 1;
    if (part.empty()) continue;
    auto it = validStatuses().find(part);
    // One unknown word fails the whole filter, and the message quotes the trimmed piece.
    if (it == validStatuses().end()) {
      return Fail(Error::New(fmt::format(
          "unknown status {}; valid values: all, pending, running, finished, skipped, failed, "
          "excluded, glacier, unsupported_key",
          Quote(part))));
    }
    if (!it->second.empty()) statuses.push_back(it->second);
  }
  return statuses;
}

// The rows whose key differs from another row's key only by letter case
// (full Unicode mapping), in their order. Only the given rows take part.
std::vector<ObjectRow> caseConflictRows(std::vector<ObjectRow> rows) {
  // One group per lowercased key: the first spelling seen, and whether a different spelling joined
  // later.
  struct group {
    const std::string* first_key;
    bool conflict;
  };
  std::unordered_map<std::string, group> groups;
  std::vector<group*> of_row;
  of_row.reserve(rows.size());
  for (const ObjectRow& r : rows) {
    // unordered_map keeps element addresses stable across rehashing, so the group pointers in
    // of_row stay valid as keys are added. &r.Key stays valid because rows is not resized here.
    auto [it, added] = groups.try_emplace(ToLower(r.Key), group{&r.Key, false});
    // Only a spelling different from the group's first key flags it. Several versions of "a.txt"
    // alone do not conflict, but adding "A.txt" marks every row of the group, earlier ones
    // included.
    if (!added && *it->second.first_key != r.Key) it->second.conflict = true;
    of_row.push_back(&it->second);
  }
  std::vector<ObjectRow> out;
  for (size_t i = 0; i < rows.size(); ++i) {
    // A second pass is needed because a group can learn of its conflict after its first rows were
    // seen; rows are moved out in their original order.
    if (of_row[i]->conflict) out.push_back(std::move(rows[i]));
  }
  return out;
}

// Text longer than `max` keeps its first `keep` bytes plus "..."; with (16, 13) a 20-byte version
// ID becomes 16 bytes.
std::string shorten(const std::string& text, size_t max, size_t keep) {
  return text.size() > max ? text.substr(0, keep) + "..." : text;
}

// A missing time shows "-"; a present one is cut to the minute, e.g. "2006-01-02 15:04".
std::string timeCell(const std::optional<Instant>& t) { return t ? reportTime(*t, 16) : "-"; }

// Joins a retention part and "HOLD" with " + ", or gives "-" when neither is set. E.g.
// "GOVERNANCE" with a retain-until date and a legal hold gives "GOV 2006-01-02 + HOLD", while a
// mode of four characters or fewer is kept whole.
std::string objectLockCell(const ObjectRow& r) {
  std::vector<std::string> parts;
  if (!r.RetentionMode.empty()) {
    std::string mode = r.RetentionMode.size() > 4 ? r.RetentionMode.substr(0, 3) : r.RetentionMode;
    if (r.RetainUntil) mode += " " + reportTime(*r.RetainUntil, 10);
    parts.push_back(std::move(mode));
  }
  if (r.LegalHold == "ON") parts.push_back("HOLD");
  return parts.empty() ? "-" : fmt::format("{}", fmt::join(parts, " + "));
}

// A version ID that is empty or the literal "null" counts as unversioned.
bool isVersioned(const ObjectRow& r) { return !r.VersionID.empty() && r.VersionID != "null"; }

void printObjectTable(std::ostream& out, const translations::PlanStrings& t,
                      const std::vector<ObjectRow>& rows) {
  // This first pass decides which optional columns exist and sums the sizes for the footer.
  bool versions = false, locks = false, errors = false;
  int64_t total = 0;
  for (const ObjectRow& r : rows) {
    versions = versions || isVersioned(r);
    locks = locks || !r.RetentionMode.empty() || r.LegalHold == "ON";
    errors = errors || !r.Error.empty();
    total += r.Size;
  }

  platform::TabWriter w(out, 0, 0, 2);
  auto line = [&w](const std::vector<std::string>& cells) {
    w.Write(fmt::format("{}\n", fmt::join(cells, "\t")));
  };
  // Each row lists its cells in column order; optional columns are added
  // only when some row needs them.
  auto cells = [&](auto key, auto version, auto latest, auto rest, auto lock, auto error) {
    std::vector<std::string> c{key};
    if (versions) c.insert(c.end(), {version, latest});
    c.insert(c.end(), rest.begin(), rest.end());
    if (locks) c.push_back(lock);
    if (errors) c.push_back(error);
    return c;
  };
  auto rule = reportRule;
  line(cells(t.ShowHeaderKey, t.ShowHeaderVersionID, t.ShowHeaderIsLatest,
             std::vector<std::string>{t.ShowHeaderSize, t.ShowHeaderEtag, t.ShowHeaderStorageClass,
                                      t.ShowHeaderMtime, t.ShowHeaderStartedAt,
                                      t.ShowHeaderFinishedAt, t.ShowHeaderStatus},
             t.ShowHeaderObjectLock, t.ShowHeaderError));
  // The rule row goes through the same cells filter, so it has exactly the columns of the header.
  line(cells(rule(40), rule(16), rule(6),
             std::vector<std::string>{rule(10), rule(32), rule(15), rule(16), rule(16), rule(16),
                                      rule(10)},
             rule(24), rule(30)));
  for (const ObjectRow& r : rows) {
    using fmtutil::StripControl;
    // Delete markers show "del" in the latest column whatever IsLatest says. ETags over 32 bytes
    // and errors over 60 bytes are cut with "...".
    line(cells(
        StripControl(r.Key), isVersioned(r) ? StripControl(shorten(r.VersionID, 16, 13)) : "-",
        r.IsDeleteMarker ? "del" : (r.IsLatest ? "yes" : "no"),
        std::vector<std::string>{fmtutil::FormatBytes(r.Size),
                                 r.ETag.empty() ? "-" : StripControl(shorten(r.ETag, 32, 29)),
                                 r.StorageClass.empty() ? "(none)" : StripControl(r.StorageClass),
                                 timeCell(r.Mtime), timeCell(r.StartedAt), timeCell(r.FinishedAt),
                                 StripControl(r.Status)},
        StripControl(objectLockCell(r)), StripControl(shorten(r.Error, 60, 57))));
  }
  // The command succeeds once the rows were read; a failing stream is the
  // reader's business.
  (void)w.Flush();
  // The footer with the row count and byte total is written after Flush, so it follows the aligned
  // table.
  out << "\n"
      << fmtutil::Sprintf(t.ShowTotalFormat,
                          {static_cast<int64_t>(rows.size()), fmtutil::FormatBytes(total)})
      << "\n";
}

// The JSON keeps full keys, ETags and errors, without the table's shortening, and writes a "null"
// version ID as an empty string.
Error printObjectJSON(std::ostream& out, const std::vector<ObjectRow>& rows) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::array();
  for (const ObjectRow& r : rows) {
    doc.push_back(state::ObjectRowDTO{
        .Key = r.Key,
        .Size = r.Size,
        .ETag = r.ETag,
        .StorageClass = r.StorageClass,
        .Status = r.Status,
        .Error = r.Error,
        .VersionID = r.VersionID == "null" ? "" : r.VersionID,
        .IsLatest = r.IsLatest,
        .IsDeleteMarker = r.IsDeleteMarker,
        .Mtime = r.Mtime,
        .StartedAt = r.StartedAt,
        .FinishedAt = r.FinishedAt,
        .RetentionMode = r.RetentionMode,
        .RetainUntil = r.RetainUntil,
        .LegalHold = r.LegalHold,
    });
  }
  return writeReportJSON(out, doc);
}

}  // namespace

// The three problem filters are mutually exclusive at parse time, matching the else-if chain in
// runPlanListObjects that applies at most one of them.
void CommandTree::registerPlanListObjectsFlags() {
  RootOptions& o = rootOpts;
  platform::cli::FlagSet& fs = planListObjectsCmd.Flags();
  registerReportFlags(fs, o);
  fs.StringVar(&o.RunID, "run-id", "", "", "Run identifier (required)");
  fs.StringVar(&o.StorageClass, "storage-class", "", "",
               "Filter by S3 storage class (e.g. STANDARD, GLACIER)");
  fs.BoolVar(&o.JSON, "json", "", false, "Output as JSON array");
  fs.BoolVar(&o.PartialHistory, "partial-history", "", false,
             "List only keys with partial version history (mixed glacier/copied versions)");
  fs.BoolVar(&o.CaseConflict, "case-conflict", "", false,
             "List only objects involved in key case conflicts");
  fs.BoolVar(&o.Unsupported, "unsupported", "", false,
             "List only objects with keys unsupported on local filesystems");
  planListObjectsCmd.MarkFlagsMutuallyExclusive(
      {"partial-history", "case-conflict", "unsupported"});
}

Error CommandTree::runPlanListObjects(Command& cmd, const Arguments& args) {
  auto texts = startReportCommand(cmd, rootOpts);
  if (!texts) return texts.error();
  if (rootOpts.RunID.empty()) return Error::New("--run-id is required");
  // args.at(0) is the status expression; it is parsed before the store is opened.
  auto statuses = parseStatusFilter(args.at(0));
  if (!statuses) return statuses.error();
  auto store = reportStore::Open(rootOpts);
  if (!store) return store.error();
  // The store applies the status and storage-class filters; the problem filters below work on the
  // returned rows in memory.
  auto rows = (*store)->ListObjects(rootOpts.RunID, *statuses, rootOpts.StorageClass);
  if (!rows) return Wrap(rows.error(), "failed to list objects");

  // Partial-history keys come from a separate query over the whole run and are intersected with
  // the rows already filtered.
  if (rootOpts.PartialHistory) {
    auto keys = (*store)->PartialHistoryKeys(rootOpts.RunID);
    if (!keys) return Wrap(keys.error(), "failed to list partial history keys");
    const std::set<std::string> partial(keys->begin(), keys->end());
    std::erase_if(*rows, [&](const ObjectRow& r) { return !partial.contains(r.Key); });
  } else if (rootOpts.CaseConflict) {
    *rows = caseConflictRows(std::move(*rows));
  } else if (rootOpts.Unsupported) {
    // Keeps only the rows whose key IsKeyPortable rejects.
    std::erase_if(*rows, [](const ObjectRow& r) { return state::IsKeyPortable(r.Key); });
  }

  std::ostream& out = cmd.OutOrStdout();
  // The no-objects message is also printed when a problem filter leaves nothing, even with --json.
  if (rows->empty()) {
    out << fmtutil::Sprintf("%s\n", {texts->ShowNoObjects});
    return {};
  }
  if (rootOpts.JSON) return printObjectJSON(out, *rows);
  printObjectTable(out, *texts, *rows);
  return {};
}

}  // namespace velkor::cmd
