/*
 * Checks the English and Ukrainian text catalogs against each other. AllTexts walks each string
 * field of both Language records through member-pointer lists built with the F macro and pairs the
 * two texts under a dotted name. Collect also compares the listed field count times
 * sizeof(std::string) with the record's size, to catch fields missing from a list. The tests then
 * require matching emptiness, placeholders, status marks, leading spaces, flag keys and example
 * commands, pin a set of specific texts, and check tag resolution through Resolve and Catalog.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "translations/language.hpp"

namespace velkor::translations {
namespace {

// A named text field of record R.
template <class R>
using FieldList = std::vector<std::pair<const char*, std::string R::*>>;
// Expands to a {name, member pointer} pair, stringizing the field so the label and the pointer
// cannot drift apart.
#define F(R, name) \
  { #name, &R::name }

// One text field of a catalog, reached from the Language record.
struct Text {
  // Dotted label such as "Stats.Title", used in trace output and matched against the set of texts
  // left empty on purpose.
  std::string name;
  std::string en;
  std::string ua;
};

// Lists every field of R (the size check catches a field added to the
// record but not to the list) and appends both languages' texts.
template <class R>
void Collect(const std::string& prefix, const R& en, const R& ua, const FieldList<R>& fields,
             std::vector<Text>& out) {
  // Holds the addresses of en's members; a member listed twice gives the same address, and the
  // insert then fails.
  std::set<const std::string*> seen;
  for (const auto& [name, member] : fields) {
    EXPECT_TRUE(seen.insert(&(en.*member)).second) << prefix << name << " listed twice";
    out.push_back({prefix + name, en.*member, ua.*member});
  }
  // Passes only when sizeof(R) equals the listed count times sizeof(std::string). For example, two
  // SpeedStrings entries require SpeedStrings to be exactly two strings in size, and an unlisted
  // field makes R larger.
  EXPECT_EQ(fields.size() * sizeof(std::string), sizeof(R)) << prefix << " field list incomplete";
}

// Member pointers to each CommandStrings in CLIStrings, shared by AllTexts and
// FlagMapsHaveTheSameKeys; no size check applies to this list.
std::vector<std::pair<const char*, CommandStrings CLIStrings::*>> Commands() {
  return {F(CLIStrings, Root),        F(CLIStrings, Sync),
          F(CLIStrings, Version),     F(CLIStrings, Help),
          F(CLIStrings, Plan),        F(CLIStrings, PlanList),
          F(CLIStrings, PlanInspect), F(CLIStrings, PlanListObjects),
          F(CLIStrings, PlanVerify)};
}

std::vector<Text> AllTexts() {
  const Language& en = EnUS();
  const Language& ua = Ukrainian();
  std::vector<Text> out;
  const ConsoleStrings& ec = en.Console;
  const ConsoleStrings& uc = ua.Console;
  // The three top-level console titles are listed inline rather than through Collect, because
  // ConsoleStrings also nests the records handled below.
  for (auto [name, member] :
       FieldList<ConsoleStrings>{F(ConsoleStrings, HeaderTitle), F(ConsoleStrings, StatusTitle),
                                 F(ConsoleStrings, GeneralTitle)}) {
    out.push_back({std::string("Console.") + name, ec.*member, uc.*member});
  }
  Collect("Speed.", ec.Speed, uc.Speed,
          {F(SpeedStrings, Title), F(SpeedStrings, WaitingForSamples)}, out);
  Collect("Stats.", ec.Stats, uc.Stats,
          {F(StatsStrings, Title), F(StatsStrings, VerifyTitle), F(StatsStrings, CompletedFormat),
           F(StatsStrings, FailedFormat), F(StatsStrings, BytesFormat), F(StatsStrings, ETAFormat),
           F(StatsStrings, ReadRetriesFormat), F(StatsStrings, WriteRetriesFormat),
           F(StatsStrings, PartialHistoryFormat)},
          out);
  Collect("Upload.", ec.Upload, uc.Upload,
          {F(UploadStrings, Title), F(UploadStrings, VerifyTitle), F(UploadStrings, PartsFormat),
           F(UploadStrings, NoUploadsYet)},
          out);
  Collect("StatusBar.", ec.StatusBar, uc.StatusBar,
          {F(StatusBarStrings, Title), F(StatusBarStrings, Planning), F(StatusBarStrings, Running),
           F(StatusBarStrings, Verifying), F(StatusBarStrings, Idle)},
          out);
  Collect("TTY.", ec.TTY, uc.TTY,
          {F(TTYStrings, Planning),
           F(TTYStrings, ResumingPlanning),
           F(TTYStrings, PlanCreated),
           F(TTYStrings, PlanReady),
           F(TTYStrings, ResumeReady),
           F(TTYStrings, RunIDFormat),
           F(TTYStrings, ObjectsAnalyzedFormat),
           F(TTYStrings, ObjectsToTransferFormat),
           F(TTYStrings, ObjectsSkippedFormat),
           F(TTYStrings, TotalObjectsFormat),
           F(TTYStrings, UploadedObjectsFormat),
           F(TTYStrings, ObjectsLeftFormat),
           F(TTYStrings, DataToTransferFormat),
           F(TTYStrings, DataSkippedFormat),
           F(TTYStrings, Uploading),
           F(TTYStrings, ResumingUpload),
           F(TTYStrings, RunCompleted),
           F(TTYStrings, ObjectsTransferredFormat),
           F(TTYStrings, DataTransferredFormat),
           F(TTYStrings, TotalTimeFormat),
           F(TTYStrings, RunFinishedFormat),
           F(TTYStrings, TaskSkippedFormat),
           F(TTYStrings, TaskQueuedFormat),
           F(TTYStrings, TaskResumingFormat),
           F(TTYStrings, ResumePendingLoadedFormat),
           F(TTYStrings, TaskUploadingFormat),
           F(TTYStrings, TaskFailedFormat),
           F(TTYStrings, TaskCompletedFormat),
           F(TTYStrings, UploadTypeSinglePart),
           F(TTYStrings, UploadTypeMultipart),
           F(TTYStrings, MultipartPartSkippedFormat),
           F(TTYStrings, MultipartPartUploadingFormat),
           F(TTYStrings, TaskRetryFormat),
           F(TTYStrings, Verifying),
           F(TTYStrings, VerifyResuming),
           F(TTYStrings, VerifyCompleted),
           F(TTYStrings, VerifyObjectOkFormat),
           F(TTYStrings, VerifyObjectMismatchFormat),
           F(TTYStrings, VerifyObjectErrorFormat),
           F(TTYStrings, VerifyMatchedFormat),
           F(TTYStrings, VerifyMismatchedFormat),
           F(TTYStrings, VerifyErrorsFormat),
           F(TTYStrings, VerifyTotalTimeFormat),
           F(TTYStrings, GlacierWarningFormat),
           F(TTYStrings, GlacierRestoreRequired),
           F(TTYStrings, GlacierSkippedFormat),
           F(TTYStrings, UnsupportedKeyWarningFormat),
           F(TTYStrings, UnsupportedKeySkippedFormat),
           F(TTYStrings, UnsupportedKeyDetail),
           F(TTYStrings, PartialVersionHistoryWarningFormat),
           F(TTYStrings, VersionHistoryLineFormat),
           F(TTYStrings, ObjectLockLineFormat)},
          out);
  Collect("Plan.", ec.Plan, uc.Plan,
          {F(PlanStrings, NoRunsFound),
           F(PlanStrings, ListHeaderRun),
           F(PlanStrings, ListHeaderStatus),
           F(PlanStrings, ListHeaderStarted),
           F(PlanStrings, ListHeaderObjects),
           F(PlanStrings, ListHeaderBytes),
           F(PlanStrings, ListHeaderDuration),
           F(PlanStrings, ListHeaderFailures),
           F(PlanStrings, ListHeaderJob),
           F(PlanStrings, ListUnknownStatus),
           F(PlanStrings, SummaryTitleFormat),
           F(PlanStrings, Status),
           F(PlanStrings, StartedAt),
           F(PlanStrings, FinishedAt),
           F(PlanStrings, Job),
           F(PlanStrings, Objects),
           F(PlanStrings, ObjectsTotal),
           F(PlanStrings, ObjectsPending),
           F(PlanStrings, ObjectsRunning),
           F(PlanStrings, ObjectsFinished),
           F(PlanStrings, ObjectsSkipped),
           F(PlanStrings, ObjectsFailed),
           F(PlanStrings, ObjectsExcluded),
           F(PlanStrings, Data),
           F(PlanStrings, DataTransferred),
           F(PlanStrings, DataLeft),
           F(PlanStrings, DataTotal),
           F(PlanStrings, DataExcluded),
           F(PlanStrings, StorageClasses),
           F(PlanStrings, PotentialIssues),
           F(PlanStrings, CaseConflicts),
           F(PlanStrings, UnsupportedKeys),
           F(PlanStrings, ObjectLock),
           F(PlanStrings, ObjectLockRetentionGovernance),
           F(PlanStrings, ObjectLockRetentionCompliance),
           F(PlanStrings, ObjectLockLegalHoldOn),
           F(PlanStrings, ObjectLockNoSettings),
           F(PlanStrings, VersionHistory),
           F(PlanStrings, VersionHistoryComplete),
           F(PlanStrings, VersionHistoryPartial),
           F(PlanStrings, VersionHistoryFullySkipped),
           F(PlanStrings, ShowHeaderKey),
           F(PlanStrings, ShowHeaderSize),
           F(PlanStrings, ShowHeaderEtag),
           F(PlanStrings, ShowHeaderStorageClass),
           F(PlanStrings, ShowHeaderMtime),
           F(PlanStrings, ShowHeaderStartedAt),
           F(PlanStrings, ShowHeaderFinishedAt),
           F(PlanStrings, ShowHeaderStatus),
           F(PlanStrings, ShowHeaderError),
           F(PlanStrings, ShowHeaderVersionID),
           F(PlanStrings, ShowHeaderIsLatest),
           F(PlanStrings, ShowHeaderObjectLock),
           F(PlanStrings, ShowNoObjects),
           F(PlanStrings, ShowTotalFormat)},
          out);
  Collect("Template.", en.CLI.Template, ua.CLI.Template,
          {F(HelpTemplateStrings, Usage), F(HelpTemplateStrings, Aliases),
           F(HelpTemplateStrings, Examples), F(HelpTemplateStrings, AvailableCommands),
           F(HelpTemplateStrings, Flags), F(HelpTemplateStrings, GlobalFlags),
           F(HelpTemplateStrings, AdditionalHelpTopics), F(HelpTemplateStrings, MoreInfo)},
          out);
  for (auto [name, member] : Commands()) {
    const CommandStrings& ecmd = en.CLI.*member;
    const CommandStrings& ucmd = ua.CLI.*member;
    // Each command contributes Short, Long and Example under names like "Sync.Long".
    for (auto [field, text] : FieldList<CommandStrings>{
             F(CommandStrings, Short), F(CommandStrings, Long), F(CommandStrings, Example)}) {
      out.push_back({std::string(name) + "." + field, ecmd.*text, ucmd.*text});
    }
    // Walks the English flag map; a flag missing from the Ukrainian map gets an empty ua text,
    // which the emptiness check then reports. Flags found only in Ukrainian are covered by
    // FlagMapsHaveTheSameKeys.
    for (const auto& [flag, help] : ecmd.Flags) {
      auto it = ucmd.Flags.find(flag);
      out.push_back(
          {std::string(name) + ".Flags." + flag, help, it == ucmd.Flags.end() ? "" : it->second});
    }
  }
  return out;
}

// The placeholders of a format, in order.
std::vector<std::string> Placeholders(const std::string& s) {
  std::vector<std::string> out;
  // Stops one short of the end, so s[i + 1] always exists. "%.2f" is taken as one token and
  // skipped past, and "%d", "%s", "%v" and "%q" as two-character tokens; other '%' sequences are
  // not collected. "Completed: %v (%v bytes in %.2fs, %s, worker %v)" gives %v, %v, %.2f, %s, %v.
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != '%') continue;
    // compare clamps its length at the end of the string, so a shorter tail simply fails to match.
    if (s.compare(i, 4, "%.2f") == 0) {
      out.push_back("%.2f");
      i += 3;
    } else if (std::string("dsvq").find(s[i + 1]) != std::string::npos) {
      out.push_back(s.substr(i, 2));
      ++i;
    }
  }
  return out;
}

// Counts non-overlapping occurrences, since each search resumes after the previous match; this
// works for the multi-byte mark symbols.
size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t i = s.find(what); i != std::string::npos; i = s.find(what, i + what.size())) ++n;
  return n;
}

// Only spaces count; for an all-space string find_first_not_of returns npos and the whole string
// comes back.
std::string LeadingBlanks(const std::string& s) { return s.substr(0, s.find_first_not_of(' ')); }

TEST(CatalogTest, UkrainianTranslatesEveryEntryKeepingPlaceholdersAndMarks) {
  // The only texts the Ukrainian catalog leaves empty on purpose.
  const std::set<std::string> empty_in_ukrainian = {
      "Stats.PartialHistoryFormat",   "TTY.PartialVersionHistoryWarningFormat",
      "TTY.VersionHistoryLineFormat", "TTY.ObjectLockLineFormat",
      "Plan.VersionHistory",          "Plan.VersionHistoryComplete",
      "Plan.VersionHistoryPartial",   "Plan.VersionHistoryFullySkipped",
  };
  std::vector<Text> texts = AllTexts();
  // A lower bound that fails if AllTexts stops collecting most of the catalog.
  EXPECT_GT(texts.size(), 200u);
  for (const Text& t : texts) {
    SCOPED_TRACE(t.name);
    // These must exist in English and be empty in Ukrainian, and they skip the remaining checks.
    if (empty_in_ukrainian.contains(t.name)) {
      EXPECT_FALSE(t.en.empty());
      EXPECT_TRUE(t.ua.empty());
      continue;
    }
    // A text exists in both languages or in neither.
    EXPECT_EQ(t.en.empty(), t.ua.empty()) << "en: " << t.en << "\nua: " << t.ua;
    // Same placeholders in the same order, so one argument list formats both languages.
    EXPECT_EQ(Placeholders(t.en), Placeholders(t.ua)) << t.ua;
    // Marks are compared by count, not by position.
    for (const char* mark : {"✓", "✗", "⚠"}) EXPECT_EQ(Count(t.en, mark), Count(t.ua, mark));
    EXPECT_EQ(LeadingBlanks(t.en), LeadingBlanks(t.ua));
  }
}

// Compares each command's flag keys in iteration order, then pins English flag counts and a few
// flag texts so that adding or removing a flag must touch this test.
TEST(CatalogTest, FlagMapsHaveTheSameKeys) {
  for (auto [name, member] : Commands()) {
    SCOPED_TRACE(name);
    const auto& en = EnUS().CLI.*member;
    const auto& ua = Ukrainian().CLI.*member;
    std::vector<std::string> en_keys, ua_keys;
    for (const auto& [k, v] : en.Flags) en_keys.push_back(k);
    for (const auto& [k, v] : ua.Flags) ua_keys.push_back(k);
    EXPECT_EQ(en_keys, ua_keys);
  }
  const CLIStrings& en = EnUS().CLI;
  const CLIStrings& ua = Ukrainian().CLI;
  EXPECT_EQ(en.Sync.Flags.size(), 33u);
  EXPECT_EQ(en.PlanList.Flags.size(), 5u);
  EXPECT_EQ(en.PlanInspect.Flags.size(), 3u);
  EXPECT_EQ(en.PlanListObjects.Flags.size(), 4u);
  EXPECT_EQ(en.PlanVerify.Flags.size(), 20u);
  EXPECT_TRUE(en.Version.Flags.empty() && en.Help.Flags.empty() && en.Plan.Flags.empty());
  EXPECT_EQ(en.Sync.Flags.at("parallel"), "Number of parallel workers");
  EXPECT_EQ(ua.Sync.Flags.at("parallel"), "Кількість паралельних воркерів");
  EXPECT_EQ(en.Sync.Flags.at("source-secure"), "Use TLS for the S3 source endpoint");
  EXPECT_EQ(en.PlanVerify.Flags.at("destination-secure"), "Use TLS for S3 destination");
  EXPECT_EQ(en.Sync.Flags.at("skip"),
            "Skip objects with the specified suffixes. Supports regular expressions. To specify "
            "regex use re: or regex: prefix and regex pattern. Sample: --skip .md5 --skip "
            "re:^logs/.*\\.bak$");
  EXPECT_EQ(en.Root.Flags.at("lang"), "Language for help and console output (e.g. en-US, ua-UA)");
}

// Spot checks: the header title is the same in both languages, the Ukrainian seconds suffix "с"
// follows "%.2f", the "OK: " and "WARN: " prefixes stay, and the Ukrainian help-template headings
// are pinned.
TEST(CatalogTest, TellingTexts) {
  const Language& en = EnUS();
  const Language& ua = Ukrainian();
  EXPECT_EQ(en.Console.HeaderTitle, " VELKOR SYNC ");
  EXPECT_EQ(ua.Console.HeaderTitle, " VELKOR SYNC ");
  EXPECT_EQ(en.Console.TTY.UnsupportedKeyWarningFormat,
            "⚠ Warning: %d objects skipped — keys contain characters unsupported by the "
            "destination filesystem.");
  EXPECT_EQ(en.Console.TTY.TaskCompletedFormat, "Completed: %v (%v bytes in %.2fs, %s, worker %v)");
  EXPECT_NE(ua.Console.TTY.TaskCompletedFormat.find("%.2fс,"), std::string::npos);
  EXPECT_TRUE(ua.Console.TTY.VerifyObjectOkFormat.starts_with("OK: "));
  EXPECT_TRUE(ua.Console.TTY.GlacierSkippedFormat.starts_with("WARN: "));
  EXPECT_NE(ua.Console.TTY.GlacierWarningFormat.find("GLACIER"), std::string::npos);

  const StatusBarStrings& bar = ua.Console.StatusBar;
  EXPECT_EQ(
      (std::vector<std::string>{bar.Title, bar.Planning, bar.Running, bar.Verifying, bar.Idle}),
      (std::vector<std::string>{"СТАТУС", "ПЛАНУВАННЯ", "СИНХРОНІЗАЦІЯ", "ПЕРЕВІРКА", "БЕЗ ДІЙ"}));
  const HelpTemplateStrings& t = ua.CLI.Template;
  EXPECT_EQ(
      (std::vector<std::string>{t.Usage, t.Aliases, t.Examples, t.AvailableCommands, t.Flags,
                                t.GlobalFlags, t.AdditionalHelpTopics}),
      (std::vector<std::string>{"Використання:", "Псевдоніми:", "Приклади:", "Доступні команди:",
                                "Прапорці:", "Глобальні прапорці:", "Додаткові теми допомоги:"}));
  EXPECT_EQ(t.MoreInfo,
            "Використовуйте \"{{.CommandPath}} [команда] --help\" для отримання додаткової "
            "інформації.");
  EXPECT_EQ(en.CLI.Template.MoreInfo,
            "Use \"{{.CommandPath}} [command] --help\" for more information about a command.");
  EXPECT_EQ(ua.CLI.Version.Short, "Показати версію Velkor Sync");

  // Kept in English on purpose.
  EXPECT_EQ(ua.Console.Plan.ObjectLock, "Object Lock:");
  EXPECT_EQ(ua.Console.Plan.ObjectLockRetentionGovernance, "Retention (GOVERNANCE):");
  EXPECT_EQ(ua.Console.Plan.ObjectLockRetentionCompliance, "Retention (COMPLIANCE):");
  EXPECT_EQ(ua.Console.Plan.ObjectLockLegalHoldOn, "Legal hold (ON):");
  EXPECT_EQ(ua.Console.Plan.ShowHeaderEtag, "ETAG");
  EXPECT_EQ(ua.Console.Plan.ShowHeaderObjectLock, "OBJECT LOCK");
  EXPECT_EQ(ua.CLI.PlanListObjects.Example, en.CLI.PlanListObjects.Example);
  EXPECT_TRUE(en.CLI.PlanListObjects.Example.starts_with(
      "  velkor plan list objects all --run-id abc123\n"));
}

// Splits at "\n".
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  // A string with no '\n' gives one element, and a trailing '\n' gives an empty last element; for
  // example "\na\nb" gives "", "a", "b".
  for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(s.substr(start, nl - start));
  }
  out.push_back(s.substr(start));
  return out;
}

// Blank lines separate examples. A "  # " line is a comment: it must be translated and be followed
// by "  velkor sync \\". Every other line must be identical in both languages, start with "
// velkor sync" or "    --", and end with " \\" unless it ends its example.
TEST(CatalogTest, SyncExamplesShareTheirCommands) {
  std::vector<std::string> en = Lines(EnUS().CLI.Sync.Example);
  std::vector<std::string> ua = Lines(Ukrainian().CLI.Sync.Example);
  ASSERT_EQ(en.size(), ua.size());
  ASSERT_GT(en.size(), 2u);
  EXPECT_EQ(en[0], "");  // the text starts with a line break
  std::vector<std::string> comments;
  for (size_t i = 1; i < en.size(); ++i) {
    SCOPED_TRACE(en[i]);
    // Worked out before the blank-line skip: true for the final line or for a line followed by a
    // blank one.
    const bool last_of_example = i + 1 == en.size() || en[i + 1].empty();
    if (en[i].empty()) continue;
    if (en[i].starts_with("  # ")) {
      comments.push_back(en[i]);
      EXPECT_TRUE(ua[i].starts_with("  # "));
      EXPECT_NE(ua[i], en[i]);
      EXPECT_EQ(en[i + 1], "  velkor sync \\");
      continue;
    }
    EXPECT_EQ(ua[i], en[i]);
    EXPECT_TRUE(en[i].starts_with("  velkor sync") || en[i].starts_with("    --"));
    EXPECT_EQ(en[i].ends_with(" \\"), !last_of_example);
  }
  EXPECT_EQ(comments, (std::vector<std::string>{
                          "  # Copy local folder to S3", "  # Copy from S3 to local folder",
                          "  # Copy from AWS S3 to MinIO while skipping .md5 checksum files and "
                          "log folder"}));
}

// Tags are trimmed and matched without regard to case. Only "ua-UA" selects Ukrainian; every other
// tag, including empty, blank, "uk-UA", "ua" and "uk", falls back to English.
TEST(CatalogTest, ResolveByTag) {
  for (const char* tag : {"", "  ", "en-US", "EN-US", " en-us\t", "de-DE", "uk-UA", "ua", "uk"}) {
    EXPECT_EQ(Resolve(tag), EnUS()) << '"' << tag << '"';
  }
  for (const char* tag : {"ua-UA", "UA-UA", "ua-ua", "  Ua-uA \n"}) {
    EXPECT_EQ(Resolve(tag), Ukrainian()) << '"' << tag << '"';
    EXPECT_EQ(ResolveConsole(tag), Ukrainian().Console);
    EXPECT_EQ(ResolveCLI(tag), Ukrainian().CLI);
  }
  // An unknown tag such as "xx" also yields the English console texts.
  EXPECT_EQ(ResolveConsole("xx").StatusBar.Running, "SYNCING");
  // Exactly two catalogs, keyed by lower-case tags.
  EXPECT_EQ(Catalog().size(), 2u);
  EXPECT_EQ(Catalog().at("en-us"), EnUS());
  EXPECT_EQ(Catalog().at("ua-ua"), Ukrainian());
}

}  // namespace
}  // namespace velkor::translations
