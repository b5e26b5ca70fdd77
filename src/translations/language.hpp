// Text catalogs: every text the program shows to a person, apart from error
// messages, in English and Ukrainian, chosen by a language tag ("--lang").
//
// A Language is plain data built once at first use and never changed; the
// resolvers return copies. An empty text means the language has none for that
// field and the consumer decides what to show. Formats use %d, %s, %v, %q and
// %.2f, in the same order in both languages, so a consumer can switch
// languages without changing its arguments.
//
// Thread-safety: everything here may be used from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace velkor::translations {

struct SpeedStrings {
  std::string Title;
  std::string WaitingForSamples;

  friend bool operator==(const SpeedStrings&, const SpeedStrings&) = default;
};

struct StatsStrings {
  std::string Title;
  std::string VerifyTitle;
  std::string CompletedFormat;
  std::string FailedFormat;
  std::string BytesFormat;
  std::string ETAFormat;
  std::string ReadRetriesFormat;
  std::string WriteRetriesFormat;
  std::string PartialHistoryFormat;

  friend bool operator==(const StatsStrings&, const StatsStrings&) = default;
};

struct UploadStrings {
  std::string Title;
  std::string VerifyTitle;
  std::string PartsFormat;
  std::string NoUploadsYet;

  friend bool operator==(const UploadStrings&, const UploadStrings&) = default;
};

struct StatusBarStrings {
  std::string Title;
  std::string Planning;
  std::string Running;
  std::string Verifying;
  std::string Idle;

  friend bool operator==(const StatusBarStrings&, const StatusBarStrings&) = default;
};

// The line console's texts.
struct TTYStrings {
  std::string Planning;
  std::string ResumingPlanning;
  std::string PlanCreated;
  std::string PlanReady;
  std::string ResumeReady;
  std::string RunIDFormat;
  std::string ObjectsAnalyzedFormat;
  std::string ObjectsToTransferFormat;
  std::string ObjectsSkippedFormat;
  std::string TotalObjectsFormat;
  std::string UploadedObjectsFormat;
  std::string ObjectsLeftFormat;
  std::string DataToTransferFormat;
  std::string DataSkippedFormat;
  std::string Uploading;
  std::string ResumingUpload;
  std::string RunCompleted;
  std::string ObjectsTransferredFormat;
  std::string DataTransferredFormat;
  std::string TotalTimeFormat;
  std::string RunFinishedFormat;
  std::string TaskSkippedFormat;
  std::string TaskQueuedFormat;
  std::string TaskResumingFormat;
  std::string ResumePendingLoadedFormat;
  std::string TaskUploadingFormat;
  std::string TaskFailedFormat;
  std::string TaskCompletedFormat;
  std::string UploadTypeSinglePart;
  std::string UploadTypeMultipart;
  std::string MultipartPartSkippedFormat;
  std::string MultipartPartUploadingFormat;
  std::string TaskRetryFormat;
  std::string Verifying;
  std::string VerifyResuming;
  std::string VerifyCompleted;
  std::string VerifyObjectOkFormat;
  std::string VerifyObjectMismatchFormat;
  std::string VerifyObjectErrorFormat;
  std::string VerifyMatchedFormat;
  std::string VerifyMismatchedFormat;
  std::string VerifyErrorsFormat;
  std::string VerifyTotalTimeFormat;
  std::string GlacierWarningFormat;
  std::string GlacierRestoreRequired;
  std::string GlacierSkippedFormat;
  std::string UnsupportedKeyWarningFormat;
  std::string UnsupportedKeySkippedFormat;
  std::string UnsupportedKeyDetail;
  std::string PartialVersionHistoryWarningFormat;
  std::string VersionHistoryLineFormat;
  std::string ObjectLockLineFormat;

  friend bool operator==(const TTYStrings&, const TTYStrings&) = default;
};

// The report commands' texts. ListUnknownStatus is also the error format of
// an unknown --status.
struct PlanStrings {
  std::string NoRunsFound;
  std::string ListHeaderRun;
  std::string ListHeaderStatus;
  std::string ListHeaderStarted;
  std::string ListHeaderObjects;
  std::string ListHeaderBytes;
  std::string ListHeaderDuration;
  std::string ListHeaderFailures;
  std::string ListHeaderJob;
  std::string ListUnknownStatus;
  std::string SummaryTitleFormat;
  std::string Status;
  std::string StartedAt;
  std::string FinishedAt;
  std::string Job;
  std::string Objects;
  std::string ObjectsTotal;
  std::string ObjectsPending;
  std::string ObjectsRunning;
  std::string ObjectsFinished;
  std::string ObjectsSkipped;
  std::string ObjectsFailed;
  std::string ObjectsExcluded;
  std::string Data;
  std::string DataTransferred;
  std::string DataLeft;
  std::string DataTotal;
  std::string DataExcluded;
  std::string StorageClasses;
  std::string PotentialIssues;
  std::string CaseConflicts;
  std::string UnsupportedKeys;
  std::string ObjectLock;
  std::string ObjectLockRetentionGovernance;
  std::string ObjectLockRetentionCompliance;
  std::string ObjectLockLegalHoldOn;
  std::string ObjectLockNoSettings;
  std::string VersionHistory;
  std::string VersionHistoryComplete;
  std::string VersionHistoryPartial;
  std::string VersionHistoryFullySkipped;
  std::string ShowHeaderKey;
  std::string ShowHeaderSize;
  std::string ShowHeaderEtag;
  std::string ShowHeaderStorageClass;
  std::string ShowHeaderMtime;
  std::string ShowHeaderStartedAt;
  std::string ShowHeaderFinishedAt;
  std::string ShowHeaderStatus;
  std::string ShowHeaderError;
  std::string ShowHeaderVersionID;
  std::string ShowHeaderIsLatest;
  std::string ShowHeaderObjectLock;
  std::string ShowNoObjects;
  std::string ShowTotalFormat;

  friend bool operator==(const PlanStrings&, const PlanStrings&) = default;
};

struct ConsoleStrings {
  std::string HeaderTitle;
  std::string StatusTitle;
  std::string GeneralTitle;
  SpeedStrings Speed;
  StatsStrings Stats;
  UploadStrings Upload;
  StatusBarStrings StatusBar;
  TTYStrings TTY;
  PlanStrings Plan;

  friend bool operator==(const ConsoleStrings&, const ConsoleStrings&) = default;
};

// One command's help texts. Flags maps a flag's long name to its help text;
// it is empty when the command has none to replace.
struct CommandStrings {
  std::string Short;
  std::string Long;
  std::string Example;
  std::map<std::string, std::string> Flags;

  friend bool operator==(const CommandStrings&, const CommandStrings&) = default;
};

// Headings of the help template. MoreInfo holds the template field
// {{.CommandPath}}, filled when help is shown.
struct HelpTemplateStrings {
  std::string Usage;
  std::string Aliases;
  std::string Examples;
  std::string AvailableCommands;
  std::string Flags;
  std::string GlobalFlags;
  std::string AdditionalHelpTopics;
  std::string MoreInfo;

  friend bool operator==(const HelpTemplateStrings&, const HelpTemplateStrings&) = default;
};

struct CLIStrings {
  CommandStrings Root;
  CommandStrings Sync;
  CommandStrings Version;
  CommandStrings Help;
  CommandStrings Plan;
  CommandStrings PlanList;
  CommandStrings PlanInspect;
  CommandStrings PlanListObjects;
  CommandStrings PlanVerify;
  HelpTemplateStrings Template;

  friend bool operator==(const CLIStrings&, const CLIStrings&) = default;
};

struct Language {
  ConsoleStrings Console;
  CLIStrings CLI;

  friend bool operator==(const Language&, const Language&) = default;
};

// The two catalogs.
const Language& EnUS();
const Language& Ukrainian();
// Normalised tag ("en-us", "ua-ua") to catalog.
const std::map<std::string, Language>& Catalog();

// The catalog for a tag: trimmed and lower-cased, empty meaning "en-US";
// an unknown tag gives English.
Language Resolve(std::string_view tag);
ConsoleStrings ResolveConsole(std::string_view tag);
CLIStrings ResolveCLI(std::string_view tag);

}  // namespace velkor::translations
