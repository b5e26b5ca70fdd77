// The sync command and its flags. The handler comes with the run itself.
#include <fmt/format.h>

#include "cmd/root.hpp"
#include "cmd/sync_cmd.hpp"

namespace velkor::cmd {

using platform::cli::FlagSet;

namespace {

// One side's S3 flags; `side` is "source" or "destination" and goes into the
// names and help texts, `Side` is the same word capitalised.
void registerEndpointFlags(FlagSet& fs, endpointFlags& e, const std::string& side,
                           const std::string& Side) {
  // Every name is the side plus a suffix, so "source" gives --source-endpoint and "destination"
  // gives --destination-endpoint, keeping both sets distinct on one flag set; the empty third
  // argument means no shorthand and the fourth is the default.
  fs.StringVar(&e.Endpoint, side + "-endpoint", "", "", fmt::format("S3 {} API endpoint", side));
  fs.StringVar(&e.AccessKey, side + "-access-key", "", "", fmt::format("S3 {} access key", side));
  fs.StringVar(&e.SecretKey, side + "-secret-key", "", "", fmt::format("S3 {} secret key", side));
  fs.StringVar(&e.SessionToken, side + "-session-token", "", "",
               fmt::format("S3 {} session token", side));
  fs.StringVar(&e.Region, side + "-region", "", "", fmt::format("S3 {} region", side));
  // TLS is on by default and must be turned off explicitly.
  fs.BoolVar(&e.Secure, side + "-secure", "", true,
             fmt::format("Use TLS for the S3 {} endpoint", side));
  fs.BoolVar(&e.DisableKeepAlive, side + "-disable-keepalive", "", false,
             fmt::format("Disable HTTP keep-alive for the S3 {} endpoint", side));
  // Side is used only here, so the help reads "Source credential mode"; the default is empty.
  fs.StringVar(&e.AuthMode, side + "-auth", "", "",
               fmt::format("{} credential mode (static, env, profile, iam, assume-role, "
                           "web-identity, anonymous, auto, keyring)",
                           Side));
  // "{0}" repeats the side, so the help names --source-auth or --destination-auth.
  fs.StringVar(&e.Profile, side + "-profile", "", "",
               fmt::format("AWS profile name for {0} (used with --{0}-auth profile)", side));
  fs.StringVar(
      &e.RoleARN, side + "-role-arn", "", "",
      fmt::format("IAM role ARN for {} STS AssumeRole or AssumeRoleWithWebIdentity", side));
  fs.StringVar(&e.RoleSession, side + "-role-session", "", "",
               fmt::format("Session name for {} STS AssumeRole", side));
  fs.StringVar(&e.TokenFile, side + "-token-file", "", "",
               fmt::format("Path to a web-identity / OIDC JWT file (used with --{}-auth "
                           "web-identity; falls back to AWS_WEB_IDENTITY_TOKEN_FILE)",
                           side));
  // Names the keyring entry that "--<side>-auth keyring" reads.
  fs.StringVar(&e.SecretRef, side + "-secret-ref", "", "",
               fmt::format("OS-keyring secret name for {0} (used with --{0}-auth keyring)", side));
}

}  // namespace

// RunE captures `this` and ignores the positional arguments; the handler reads rootOpts, which the
// flags below write into, so the tree must outlive the command.
void CommandTree::registerSyncCommand() {
  syncCmd.Use = "sync";
  syncCmd.Short = "Data sync between S3-compatible storage and local paths";
  syncCmd.RunE = [this](platform::cli::Command& cmd, const platform::cli::Arguments&) {
    return runSync(rootOpts, cmd);
  };

  // Every flag binds into rootOpts, so at run time `o` holds the defaults, overwritten by the
  // command line, and then by the configuration file for flags the user left unset.
  RootOptions& o = rootOpts;
  FlagSet& fs = syncCmd.Flags();
  // The only flag with a shorthand: -f.
  fs.StringVar(&o.ConfigPath, "config", "f", "", "Path to YAML config file");
  // An empty value makes prepareSync generate "run-<nanoseconds>", except with --incremental, and
  // --resume requires it.
  fs.StringVar(&o.RunID, "run-id", "", "", "Run identifier (auto-generated when omitted)");
  fs.StringVar(&o.Source.URI, "source", "", "",
               "Source endpoint (local path or s3://bucket/prefix)");
  fs.StringVar(&o.Destination.URI, "destination", "", "",
               "Destination endpoint (local path or s3://bucket/prefix)");
  fs.BoolVar(&o.PlanOnly, "plan-only", "", false, "Plan the transfer without copying data");
  fs.BoolVar(&o.Resume, "resume", "", false, "Resume a previously planned transfer");
  fs.BoolVar(&o.Incremental, "incremental", "", false,
             "Plan the delta against the prior completed run for this source/destination using "
             "only the local database (no destination calls during planning). Resolves run-id "
             "automatically when omitted");
  // These three defaults pass prepareSync, which rejects any value below 1.
  fs.IntVar(&o.Parallel, "parallel", "", 4, "Number of parallel sync workers");
  fs.IntVar(&o.PlanParallel, "plan-parallel", "", 8, "Number of parallel planning workers");
  fs.IntVar(&o.BufferMultiplier, "buffer-multiplier", "", 4,
            "Multiplier for the copy queue length (>=2 recommended)");
  fs.StringVar(&o.ComparePolicy, "compare-policy", "", "size,etag",
               "Object comparison policy (size,etag or size,mtime)");
  // 64 << 20 is 67108864 bytes, i.e. 64 MiB; prepareSync rejects zero or negative values.
  fs.Int64Var(&o.MultipartThreshold, "multipart-threshold", "", int64_t{64} << 20,
              "Size in bytes that triggers multipart uploads");
  // The rate is a float so fractional request rates can be given.
  fs.Float64Var(&o.RPS, "rps", "", 0, "Requests per second (0 disables throttling)");
  fs.Int64Var(&o.ReadBPS, "read-bps", "", 0, "Read bytes per second (0 disables throttling)");
  fs.IntVar(&o.MaxInflight, "max-inflight", "", 0, "Maximum concurrent uploads (0 disables)");
  fs.StringVar(&o.StateDriver, "state-driver", "", "sqlite", "State backend driver");
  // The default path is relative to the working directory.
  fs.StringVar(&o.StatePath, "state-path", "", "./velkor-sync.state.db",
               "Path to the state database file");
  fs.StringVar(&o.LogsDir, "logs-dir", "", "",
               "Directory where observability logs will be written");
  // Empty disables the status server, and --drain-timeout is then refused if given.
  fs.StringVar(&o.StatusAddr, "status-addr", "", "",
               "Optional HTTP address for status/metrics server (e.g. :8080)");
  // An int counted in seconds and turned into a duration in prepareSync.
  fs.IntVar(&o.DrainTimeout, "drain-timeout", "", 15,
            "Seconds to keep the status/metrics server alive after sync completes, allowing "
            "readers to scrape final data (requires --status-addr)");
  // Forced on whenever a version filter is in effect.
  fs.BoolVar(&o.Override, "override", "", false, "Overwrite existing objects at the destination");

  // A repeatable flag: each occurrence appends; the list feeds the compare policy and cannot be
  // combined with --resume.
  fs.StringArrayVar(&o.Skip, "skip", "", {},
                    "Skip objects with the specified suffixes. Supports regular expressions. To "
                    "specify regex use re: or regex: prefix and regex pattern. Sample: --skip "
                    ".md5 --skip re:^logs/.*\\.bak$");
  fs.StringVar(&o.Match, "match", "", "", "Only include source object keys that match the regexp");
  fs.BoolVar(&o.SkipTags, "skip-tags", "", false,
             "Skip reading object tags from the source (useful when the IAM policy does not "
             "allow s3:GetObjectTagging)");
  // prepareSync accepts only fail, skip or warn.
  fs.StringVar(&o.UnsupportedKeyAction, "unsupported-key-action", "", "skip",
               "Action when an object key contains characters unsupported by the destination "
               "(fail, skip, warn)");
  // These map to MaxRetries and RetryBaseDelay of the sync options.
  fs.IntVar(&o.Retries, "retry", "", 3,
            "Maximum number of retries per object before it is considered failed (0 = no "
            "retries)");
  fs.DurationVar(&o.RetryBackoff, "retry-backoff", "", std::chrono::seconds(1),
                 "Base delay between retries; grows exponentially (e.g. 1s, 2s, 4s, ...)");
  // Parsed by parseVersionMode; a resulting filter needs S3 on the destination side, or on the
  // source for asof.
  fs.StringVar(&o.VersionMode, "version-mode", "", "latest",
               "Version listing mode: latest, all, since:<RFC3339>, asof:<RFC3339|duration> "
               "(point-in-time restore; a relative duration like 30d is measured against the "
               "source server's clock)");
  fs.BoolVar(&o.ObjectLock, "object-lock", "", false,
             "Replicate Object Lock retention and legal hold settings from source to "
             "destination");
  fs.BoolVar(&o.RamConflictCheck, "ram-conflict-check", "", false,
             "Use in-memory map for case-conflict detection (faster but uses unbounded RAM for "
             "large buckets)");

  // At most one of these three may be set; outputModeFor turns the choice into the console mode.
  fs.BoolVar(&o.UI, "ui", "", false, "Enable verbose console logging");
  fs.BoolVar(&o.Silent, "silent", "", false, "Suppress all console output");
  fs.BoolVar(&o.Brief, "brief", "", false,
             "Show only essential progress messages (planning/upload start and completion)");
  // All hook commands and --notify URLs pass unchanged into the bootstrap config.
  fs.StringVar(&o.OnStart, "on-start", "", "",
               "Shell command to run before the sync starts; a non-zero exit aborts the run");
  fs.StringVar(&o.OnSuccess, "on-success", "", "",
               "Shell command to run after the sync completes successfully");
  fs.StringVar(&o.OnError, "on-error", "", "", "Shell command to run when the sync fails");
  fs.StringVar(&o.OnFinally, "on-finally", "", "",
               "Shell command to run after the sync finishes, whether it succeeded or failed");
  fs.StringVar(&o.OnKey, "on-key", "", "",
               "Shell command to run once per transferred object; receives VELKOR_KEY, "
               "VELKOR_VERSION_ID, VELKOR_SIZE, VELKOR_STATUS");
  fs.StringArrayVar(&o.Notify, "notify", "", {},
                    "Webhook URL to POST run results to on completion (repeatable; "
                    "Slack-compatible)");

  registerEndpointFlags(fs, o.Source, "source", "Source");
  registerEndpointFlags(fs, o.Destination, "destination", "Destination");

  // Attaches the command to the root only after all flags are registered.
  rootCmd.AddCommand(&syncCmd);
}

}  // namespace velkor::cmd
