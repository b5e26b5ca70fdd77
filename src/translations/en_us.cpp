// The English catalog.
#include <map>
#include <string>

#include "translations/language.hpp"
#include "translations/sync_example.hpp"

namespace velkor::translations {

namespace {

// Used as the Short text of both the Root and the Sync command, so the two help lines always read
// the same and one edit changes both. Like every k-constant here it is a constexpr char array that
// is copied into a std::string field when Build runs, so each Language holds its own text and
// nothing points back at these arrays.
constexpr char kSyncShort[] = "Data sync between S3-compatible storage and local paths";
// Help text of the parallel flag, shared by Sync and PlanVerify. One constant keeps the two
// commands' wording in step. A flag whose meaning differs per command, such as max-inflight
// (uploads for Sync, reads for PlanVerify), gets its own literal in each map instead of a shared
// constant.
constexpr char kParallel[] = "Number of parallel workers";
// Help text of the run-id flag for PlanInspect, PlanListObjects and PlanVerify. Sync does not use
// it: its run-id entry is a separate literal saying the id is generated when omitted. The word
// "required" is only text, and nothing in this catalog checks that the flag is given.
constexpr char kRunIDRequired[] = "Run identifier (required)";
constexpr char kDestination[] = "Destination endpoint (local path or s3://bucket/prefix)";
// Help text of the rps flag for Sync and PlanVerify. The statement that 0 turns throttling off
// exists only in this string and in the Ukrainian catalog's matching text. If that meaning ever
// changes, both texts have to change together.
constexpr char kRPS[] = "Requests per second (0 disables throttling)";
// Help text of the read-bps flag for Sync and PlanVerify. It is worded like kRPS, a per-second
// rate where 0 means no throttling, so a user reads both limits the same way in the flag listing.
constexpr char kReadBPS[] = "Read bytes per second (0 disables throttling)";
// Help text of the state-driver flag, reused by Sync, PlanList, PlanInspect, PlanListObjects and
// PlanVerify, so one edit reaches all five flag maps. Each flag map is a std::map built from an
// initializer list, so a key repeated in one map keeps its first text and the later ones are
// dropped without any error.
constexpr char kStateDriver[] = "State backend driver";
// Help text of the state-path flag. It appears in exactly the same five flag maps as kStateDriver,
// always right after it.
constexpr char kStatePath[] = "Path to the state database file";
// Help text of the logs-dir flag. Only the Sync and PlanVerify flag maps list it; the plan report
// commands do not.
constexpr char kLogsDir[] = "Directory where observability logs will be written";
// Help text of the ui flag, shared by Sync and PlanVerify. PlanVerify also lists silent and brief,
// so its help shows three console-output flags side by side. Those two texts are literals used
// only there, while this one is shared.
constexpr char kUI[] = "Enable verbose console logging";

// Example block for PlanListObjects. The lines are joined with \n and each starts with two spaces;
// the last line has no trailing newline. The pending+running line shows the '+' combination that
// the Long text describes. Every line passes --run-id, matching that flag's required text.
constexpr char kPlanListObjectsExample[] =
    "  velkor plan list objects all --run-id abc123\n"
    "  velkor plan list objects running --run-id abc123\n"
    "  velkor plan list objects pending+running --run-id abc123\n"
    "  velkor plan list objects all --storage-class GLACIER --run-id abc123\n"
    "  velkor plan list objects all --case-conflict --run-id abc123\n"
    "  velkor plan list objects all --unsupported --run-id abc123";

// Every field is named, empty ones too: with -Wextra a field left out of
// either catalog fails the build.
Language Build() {
  // Designated initializers must follow the member order declared in language.hpp, so a new field
  // goes at the same position in both catalogs. Placeholders must keep the count and order used
  // here, because consumers pass the same arguments whichever language is chosen. For example,
  // TaskCompletedFormat takes five, as %v, %v, %.2f, %s, %v, and swapping two in a translation
  // would print each value in the wrong slot. Empty texts, such as StatusTitle and the empty Long
  // or Example fields, mean this language has none. MoreInfo keeps {{.CommandPath}} literally so
  // it can be filled when help is shown.
  return Language{
      .Console =
          {
              .HeaderTitle = " VELKOR SYNC ",
              .StatusTitle = "",
              .GeneralTitle = "General Log",
              .Speed = {.Title = "Network Speed", .WaitingForSamples = "waiting for samples"},
              .Stats =
                  {
                      .Title = "Sync Status",
                      .VerifyTitle = "Verify Status",
                      .CompletedFormat = "Completed: %d",
                      .FailedFormat = "Failed: %d",
                      .BytesFormat = "Bytes: %s",
                      .ETAFormat = "ETA: %s",
                      .ReadRetriesFormat = "Read retries: %d",
                      .WriteRetriesFormat = "Write retries: %d",
                      .PartialHistoryFormat = "Partial History: %d",
                  },
              .Upload =
                  {
                      .Title = "Sync Progress",
                      .VerifyTitle = "Verify Progress",
                      .PartsFormat = "%d/%d parts",
                      .NoUploadsYet = "no uploads yet",
                  },
              .StatusBar =
                  {
                      .Title = "STATUS",
                      .Planning = "PLANNING",
                      .Running = "SYNCING",
                      .Verifying = "VERIFYING",
                      .Idle = "IDLE",
                  },
              .TTY =
                  {
                      .Planning = "Planning...",
                      .ResumingPlanning = "Resuming planning...",
                      .PlanCreated = "PLAN CREATED",
                      .PlanReady = "PLAN READY",
                      .ResumeReady = "RESUME READY",
                      .RunIDFormat = "  ✓ Run-ID: %v",
                      .ObjectsAnalyzedFormat = "  ✓ Objects analyzed: %s",
                      .ObjectsToTransferFormat = "  ✓ Objects to transfer: %s",
                      .ObjectsSkippedFormat = "  ✓ Objects skipped: %s",
                      .TotalObjectsFormat = "  ✓ Total objects: %s",
                      .UploadedObjectsFormat = "  ✓ Uploaded objects: %s",
                      .ObjectsLeftFormat = "  ✓ Objects left: %s",
                      .DataToTransferFormat = "  ✓ Data to transfer: %s",
                      .DataSkippedFormat = "  ✓ Data skipped: %s",
                      .Uploading = "Uploading...",
                      .ResumingUpload = "Resuming upload...",
                      .RunCompleted = "RUN COMPLETED",
                      .ObjectsTransferredFormat = "  ✓ Objects transferred: %s",
                      .DataTransferredFormat = "  ✓ Data transferred: %s",
                      .TotalTimeFormat = "  ✓ Total time: %s",
                      .RunFinishedFormat = "Run finished with status: %v",
                      .TaskSkippedFormat = "Skipped: %v (%v bytes)",
                      .TaskQueuedFormat = "Queued: %v (%v bytes)",
                      .TaskResumingFormat = "Resuming: %v (attempt #%v)",
                      .ResumePendingLoadedFormat = "Loaded %v pending tasks to resume",
                      .TaskUploadingFormat = "Uploading: %v (attempt #%v, worker %v)",
                      .TaskFailedFormat = "Failed: %v - Error: %v (worker %v)",
                      .TaskCompletedFormat = "Completed: %v (%v bytes in %.2fs, %s, worker %v)",
                      .UploadTypeSinglePart = "single-part",
                      .UploadTypeMultipart = "multipart",
                      .MultipartPartSkippedFormat = "Checksum: %v part %d/%d (%s, worker %v)",
                      .MultipartPartUploadingFormat = "Uploading: %v part %d/%d (%s, worker %v)",
                      .TaskRetryFormat = "Retrying: %v (attempt %v/%v, %s error: %v, worker %v)",
                      .Verifying = "Verifying...",
                      .VerifyResuming = "Resuming verification...",
                      .VerifyCompleted = "VERIFICATION COMPLETED",
                      .VerifyObjectOkFormat = "OK: %v (md5: %s, worker %v)",
                      .VerifyObjectMismatchFormat =
                          "MISMATCH: %v (expected: %s, got: %s, worker %v)",
                      .VerifyObjectErrorFormat = "ERROR: %v - %v (worker %v)",
                      .VerifyMatchedFormat = "  ✓ Matched: %s",
                      .VerifyMismatchedFormat = "  ✗ Mismatched: %s",
                      .VerifyErrorsFormat = "  ✗ Errors: %s",
                      .VerifyTotalTimeFormat = "  ✓ Total time: %s",
                      .GlacierWarningFormat = "⚠ Warning: %d GLACIER objects detected.",
                      .GlacierRestoreRequired = "  Restore required before migration.",
                      .GlacierSkippedFormat = "WARN: Skipped GLACIER object: %s",
                      .UnsupportedKeyWarningFormat =
                          "⚠ Warning: %d objects skipped — keys contain characters unsupported "
                          "by the destination filesystem.",
                      .UnsupportedKeySkippedFormat = "⚠ Skipped unsupported key: %s",
                      .UnsupportedKeyDetail =
                          "  Use --unsupported-key-action=skip to confirm this behaviour.",
                      .PartialVersionHistoryWarningFormat =
                          "⚠ %d keys have partial version history (some versions skipped due to "
                          "Glacier storage class)",
                      .VersionHistoryLineFormat =
                          "  ✓ Version History: %d complete, %d partial, %d fully skipped",
                      .ObjectLockLineFormat =
                          "  ✓ Object Lock: %d governance, %d compliance, %d legal hold",
                  },
              .Plan =
                  {
                      .NoRunsFound = "No runs found.",
                      .ListHeaderRun = "RUN-ID",
                      .ListHeaderStatus = "STATUS",
                      .ListHeaderStarted = "STARTED",
                      .ListHeaderObjects = "OBJECTS",
                      .ListHeaderBytes = "BYTES",
                      .ListHeaderDuration = "DURATION",
                      .ListHeaderFailures = "FAILURES",
                      .ListHeaderJob = "JOB",
                      .ListUnknownStatus =
                          "unknown status %q; valid values: completed, failed, running, "
                          "planned, pending",
                      .SummaryTitleFormat = "Plan Summary for Run: %s",
                      .Status = "Status:",
                      .StartedAt = "Started At:",
                      .FinishedAt = "Finished At:",
                      .Job = "Job:",
                      .Objects = "Objects:",
                      .ObjectsTotal = "  Total:",
                      .ObjectsPending = "  Pending:",
                      .ObjectsRunning = "  Running:",
                      .ObjectsFinished = "  Finished:",
                      .ObjectsSkipped = "  Skipped:",
                      .ObjectsFailed = "  Failed:",
                      .ObjectsExcluded = "  Excluded:",
                      .Data = "Data:",
                      .DataTransferred = "  Transferred:",
                      .DataLeft = "  Left:",
                      .DataTotal = "  Total:",
                      .DataExcluded = "  Excluded:",
                      .StorageClasses = "Storage classes detected:",
                      .PotentialIssues = "Potential issues:",
                      .CaseConflicts = "  Case conflicts:",
                      .UnsupportedKeys = "  Unsupported keys:",
                      .ObjectLock = "Object Lock:",
                      .ObjectLockRetentionGovernance = "Retention (GOVERNANCE):",
                      .ObjectLockRetentionCompliance = "Retention (COMPLIANCE):",
                      .ObjectLockLegalHoldOn = "Legal hold (ON):",
                      .ObjectLockNoSettings = "No lock settings:",
                      .VersionHistory = "Version History:",
                      .VersionHistoryComplete = "Complete History:",
                      .VersionHistoryPartial = "Partial History:",
                      .VersionHistoryFullySkipped = "Fully Skipped:",
                      .ShowHeaderKey = "KEY",
                      .ShowHeaderSize = "SIZE",
                      .ShowHeaderEtag = "ETAG",
                      .ShowHeaderStorageClass = "STORAGE CLASS",
                      .ShowHeaderMtime = "MODIFIED",
                      .ShowHeaderStartedAt = "STARTED",
                      .ShowHeaderFinishedAt = "FINISHED",
                      .ShowHeaderStatus = "STATUS",
                      .ShowHeaderError = "ERROR",
                      .ShowHeaderVersionID = "VERSION",
                      .ShowHeaderIsLatest = "LATEST",
                      .ShowHeaderObjectLock = "OBJECT LOCK",
                      .ShowNoObjects = "No objects found.",
                      .ShowTotalFormat = "Total: %d objects, %s",
                  },
          },
      .CLI =
          {
              .Root =
                  {
                      .Short = kSyncShort,
                      .Long = "",
                      .Example = "",
                      .Flags = {{"lang",
                                 "Language for help and console output (e.g. en-US, ua-UA)"}},
                  },
              .Sync =
                  {
                      .Short = kSyncShort,
                      .Long = "",
                      .Example =
                          SyncExample("Copy local folder to S3", "Copy from S3 to local folder",
                                      "Copy from AWS S3 to MinIO while skipping .md5 checksum "
                                      "files and log folder"),
                      .Flags =
                          {
                              {"run-id", "Run identifier (auto-generated when omitted)"},
                              {"source", "Source endpoint (local path or s3://bucket/prefix)"},
                              {"destination", kDestination},
                              {"plan-only", "Plan the transfer without copying data"},
                              {"resume", "Resume a previously planned transfer"},
                              {"parallel", kParallel},
                              {"buffer-multiplier",
                               "Multiplier for the copy queue length (>=2 recommended)"},
                              {"compare-policy",
                               "Object comparison policy (size,etag or size,mtime)"},
                              {"multipart-threshold",
                               "Size in bytes that triggers multipart uploads"},
                              {"rps", kRPS},
                              {"read-bps", kReadBPS},
                              {"max-inflight", "Maximum concurrent uploads (0 disables)"},
                              {"state-driver", kStateDriver},
                              {"state-path", kStatePath},
                              {"logs-dir", kLogsDir},
                              {"status-addr",
                               "Optional HTTP address for status/metrics server (e.g. :8080)"},
                              {"source-endpoint", "S3 source API endpoint"},
                              {"source-access-key", "S3 source access key"},
                              {"source-secret-key", "S3 source secret key"},
                              {"source-session-token", "S3 source session token"},
                              {"source-region", "S3 source region"},
                              {"source-secure", "Use TLS for the S3 source endpoint"},
                              {"source-disable-keepalive",
                               "Disable HTTP keep-alive for the S3 source endpoint"},
                              {"destination-endpoint", "S3 destination API endpoint"},
                              {"destination-access-key", "S3 destination access key"},
                              {"destination-secret-key", "S3 destination secret key"},
                              {"destination-session-token", "S3 destination session token"},
                              {"destination-region", "S3 destination region"},
                              {"destination-secure", "Use TLS for the S3 destination endpoint"},
                              {"destination-disable-keepalive",
                               "Disable HTTP keep-alive for the S3 destination endpoint"},
                              {"override", "Overwrite existing objects at the destination"},
                              {"ui", kUI},
                              {"skip",
                               "Skip objects with the specified suffixes. Supports regular "
                               "expressions. To specify regex use re: or regex: prefix and regex "
                               "pattern. Sample: --skip .md5 --skip re:^logs/.*\\.bak$"},
                          },
                  },
              .Version = {.Short = "Print the Velkor Sync version",
                          .Long = "",
                          .Example = "",
                          .Flags = {}},
              .Help = {.Short = "Help about any command", .Long = "", .Example = "", .Flags = {}},
              .Plan = {.Short = "Plan management commands", .Long = "", .Example = "", .Flags = {}},
              .PlanList =
                  {
                      .Short = "List all runs with their status",
                      .Long = "",
                      .Example = "",
                      .Flags =
                          {
                              {"state-driver", kStateDriver},
                              {"state-path", kStatePath},
                              {"limit", "Maximum number of runs to display"},
                              {"status",
                               "Filter by run status (completed, failed, running, planned, "
                               "pending)"},
                              {"json", "Output as JSON array"},
                          },
                  },
              .PlanInspect =
                  {
                      .Short = "Show plan summary from the database",
                      .Long = "Inspect a plan by run-id and display summary statistics:\n"
                              "  - Total number of objects\n"
                              "  - Objects pending\n"
                              "  - Objects finished\n"
                              "  - Data transferred\n"
                              "  - Data left",
                      .Example = "",
                      .Flags =
                          {
                              {"run-id", kRunIDRequired},
                              {"state-driver", kStateDriver},
                              {"state-path", kStatePath},
                          },
                  },
              .PlanListObjects =
                  {
                      .Short = "List plan objects by status",
                      .Long = "List objects for a given run, filtered by status.\n"
                              "\n"
                              "Available status filters:\n"
                              "  all       - Show all objects\n"
                              "  pending   - Show pending objects\n"
                              "  running   - Show currently running objects\n"
                              "  finished  - Show completed objects\n"
                              "  skipped   - Show skipped objects\n"
                              "  failed    - Show failed objects\n"
                              "  excluded  - Show excluded objects\n"
                              "\n"
                              "Multiple statuses can be combined with '+' (e.g. pending+running).\n"
                              "Use --storage-class to further filter by S3 storage class.\n"
                              "Use --case-conflict to list objects whose keys differ only by "
                              "casing.\n"
                              "Use --unsupported to list objects with keys that contain characters "
                              "unsupported on local filesystems.",
                      .Example = kPlanListObjectsExample,
                      .Flags =
                          {
                              {"run-id", kRunIDRequired},
                              {"storage-class",
                               "Filter by S3 storage class (e.g. STANDARD, GLACIER)"},
                              {"state-driver", kStateDriver},
                              {"state-path", kStatePath},
                          },
                  },
              .PlanVerify =
                  {
                      .Short = "Verify checksums of a completed run",
                      .Long = "Verify completed objects by comparing their MD5 checksum against "
                              "the .md5 sidecar files\n"
                              "at the destination. Supports --resume to skip already-verified "
                              "objects.",
                      .Example = "",
                      .Flags =
                          {
                              {"run-id", kRunIDRequired},
                              {"resume", "Resume verification, skipping already-verified objects"},
                              {"destination", kDestination},
                              {"destination-endpoint", "S3 destination API endpoint"},
                              {"destination-access-key", "S3 destination access key"},
                              {"destination-secret-key", "S3 destination secret key"},
                              {"destination-session-token", "S3 destination session token"},
                              {"destination-region", "S3 destination region"},
                              {"destination-secure", "Use TLS for S3 destination"},
                              {"destination-disable-keepalive",
                               "Disable HTTP keep-alive for S3 destination"},
                              {"parallel", kParallel},
                              {"rps", kRPS},
                              {"read-bps", kReadBPS},
                              {"max-inflight", "Maximum concurrent reads (0 disables)"},
                              {"state-driver", kStateDriver},
                              {"state-path", kStatePath},
                              {"logs-dir", kLogsDir},
                              {"ui", kUI},
                              {"silent", "Suppress all console output"},
                              {"brief", "Show only essential progress messages"},
                          },
                  },
              .Template =
                  {
                      .Usage = "Usage:",
                      .Aliases = "Aliases:",
                      .Examples = "Examples:",
                      .AvailableCommands = "Available Commands:",
                      .Flags = "Flags:",
                      .GlobalFlags = "Global Flags:",
                      .AdditionalHelpTopics = "Additional help topics:",
                      .MoreInfo = "Use \"{{.CommandPath}} [command] --help\" for more "
                                  "information about a command.",
                  },
          },
  };
}

}  // namespace

// Returns the English catalog, which Resolve also returns for unknown tags. Catalog() calls it
// while building its own map and stores a copy under "en-us". The map entry and this object
// therefore hold equal but separate data: operator== finds them equal, though they are two
// objects.
const Language& EnUS() {
  // Build runs once, on the first call. C++ makes concurrent first calls wait for that single
  // initialization, so any thread may call this. The object is allocated with new and never
  // deleted, so the reference stays valid even while other statics are destroyed at exit.
  static const Language* const kEnUS = new Language(Build());
  // Callers get a const reference and cannot change the catalog. Resolve copies from it when it
  // falls back, so a consumer's edits to its own copy never reach other callers.
  return *kEnUS;
}

}  // namespace velkor::translations
