/*
 * Turns the sync command's options into a checked syncSettings and then runs the sync. prepareSync
 * overlays the configuration file onto the flags first, then rejects missing, conflicting or
 * out-of-range values before it builds the endpoints, version filter and match expression, so
 * nothing is opened until every check passes. runSync hands the bootstrap config to di::Bootstrap
 * and closes its result on every exit through a scope guard. It optionally starts the status
 * server, then runs the sync inside runWithHooks with a callback that turns the progress snapshot
 * into hook statistics. After the run it stops the console once and tells the server the run is
 * done.
 */
#include "cmd/sync_cmd.hpp"

#include <fmt/format.h>

#include "cmd/config_flags.hpp"
#include "cmd/endpoint.hpp"
#include "cmd/hooks.hpp"
#include "config/config.hpp"
#include "platform/strings.hpp"
#include "transfer/application/container.hpp"

namespace velkor::cmd {

// Silent wins over Brief and Brief over UI, and kOutputAlways is set in every case; prepareSync
// rejects more than one of the three, so this order only matters for callers that skip that check.
di::OutputMode outputModeFor(const RootOptions& o) {
  if (o.Silent) return di::kOutputSilent | di::kOutputAlways;
  if (o.Brief) return di::kOutputBrief | di::kOutputAlways;
  if (o.UI) return di::kOutputUI | di::kOutputAlways;
  return di::kOutputAlways;
}

Error applyConfigFile(const std::string& path, platform::cli::Command& cmd) {
  // An empty path means no configuration file and is not an error.
  if (path.empty()) return Error();
  auto file = config::Load(path);
  if (!file) return Wrap(file.error(), "load config file");
  ConfigFlags flags(cmd.Flags());
  return Wrap(config::ApplyToFlags(*file, flags), "apply config");
}

Result<syncSettings> prepareSync(RootOptions& o, platform::cli::Command& cmd) {
  // The file goes first because it writes through the flags into `o`, so every check below sees
  // the merged values.
  if (Error err = applyConfigFile(o.ConfigPath, cmd)) return Fail(err);
  if (o.Source.URI.empty()) {
    return Fail(Error::New("--source is required (set via CLI or config file)"));
  }
  if (o.Destination.URI.empty()) {
    return Fail(Error::New("--destination is required (set via CLI or config file)"));
  }
  syncSettings s;
  s.StartedAt = Instant::Now();
  // Whitespace-only counts as no run id; the result is used both by the status-addr rule and by
  // the run-id generation further down.
  const bool no_run_id = TrimSpace(o.RunID).empty();
  if (o.PlanOnly && o.Resume) {
    return Fail(Error::New("--plan-only cannot be combined with --resume"));
  }
  if (o.Incremental) {
    if (o.Resume) {
      return Fail(Error::New(
          "--incremental cannot be combined with --resume (resume is resolved automatically)"));
    }
    if (!o.StatusAddr.empty() && no_run_id) {
      return Fail(Error::New(
          "--status-addr requires an explicit --run-id when combined with --incremental (the "
          "run-id is otherwise resolved from the state database during planning)"));
    }
  }
  // The three bools are summed as ints, so giving any two of them yields 2 and fails.
  if (int(o.UI) + int(o.Silent) + int(o.Brief) > 1) {
    return Fail(Error::New("--ui, --silent, and --brief are mutually exclusive; specify only one"));
  }
  if (o.Parallel < 1) return Fail(Error::New("--parallel must be greater than zero"));
  if (o.PlanParallel < 1) return Fail(Error::New("--plan-parallel must be greater than zero"));
  if (o.BufferMultiplier < 1) {
    return Fail(Error::New("--buffer-multiplier must be greater than zero"));
  }
  if (o.MultipartThreshold <= 0) {
    return Fail(Error::New("--multipart-threshold must be greater than zero"));
  }
  if (o.DrainTimeout < 0) return Fail(Error::New("--drain-timeout must be non-negative"));
  // This tests whether the flag was given, not its value: the default of 15 alone passes, but an
  // explicit --drain-timeout without --status-addr fails even when it equals the default.
  if (cmd.Flags().Changed("drain-timeout") && o.StatusAddr.empty()) {
    return Fail(Error::New("--drain-timeout requires --status-addr"));
  }
  if (o.UnsupportedKeyAction != "fail" && o.UnsupportedKeyAction != "skip" &&
      o.UnsupportedKeyAction != "warn") {
    return Fail(Error::New("--unsupported-key-action must be one of: fail, skip, warn"));
  }
  // With no run id and neither --resume nor --incremental, the id becomes "run-" plus StartedAt in
  // Unix nanoseconds, e.g. "run-123456789"; with --incremental it is left as given, so the
  // planning step can resolve it.
  std::string run_id = o.RunID;
  if (no_run_id) {
    if (o.Resume) return Fail(Error::New("--run-id is required when --resume is specified"));
    if (!o.Incremental) run_id = fmt::format("run-{}", s.StartedAt.UnixNano());
  }
  if (!o.Skip.empty() && o.Resume) {
    return Fail(Error::New("--skip cannot be used with --resume"));
  }
  if (Error err = validateS3Flags(o.Source, "source")) return Fail(err);
  if (Error err = validateS3Flags(o.Destination, "destination")) return Fail(err);
  // The compare policy and the --skip list are parsed together into one comparator.
  auto policy = value::NewPolicyComparator(o.ComparePolicy, o.Skip);
  if (!policy) return Fail(Wrap(policy.error(), "parse compare policy"));

  auto source = buildEndpointConfig(o.Source, "source");
  if (!source) return Fail(source.error());
  // SkipTags applies only to the source and Override only to the destination.
  source->SkipTags = o.SkipTags;
  auto dest = buildEndpointConfig(o.Destination, "destination");
  if (!dest) return Fail(dest.error());
  dest->Override = o.Override;

  auto filter = parseVersionMode(o.VersionMode);
  if (!filter) return Fail(filter.error());
  auto match = parseMatchExpr(o.Match);
  if (!match) return Fail(match.error());
  // Any mode other than asof needs an S3 destination, and asof needs an S3 source.
  if (*filter) {
    if ((*filter)->Mode != "asof" && dest->Kind != di::kEndpointS3) {
      return Fail(
          Error::New("destination does not support versioned transfers (--version-mode requires an "
                     "S3-compatible destination)"));
    }
    if ((*filter)->Mode == "asof" && source->Kind != di::kEndpointS3) {
      return Fail(Error::New(
          "--version-mode asof requires an S3 source (the filesystem has no object versions)"));
    }
    // A version filter always forces overwriting at the destination, whatever --override said.
    dest->Override = true;
  }

  // Parallel is copied both here and into the bootstrap config.
  commands::SyncOptions& so = s.Options;
  so.RunID = run_id;
  so.Source = o.Source.URI;
  so.Destination = o.Destination.URI;
  so.Policy = *policy;
  so.Parallel = o.Parallel;
  so.PlanParallel = o.PlanParallel;
  so.BufferMultiplier = o.BufferMultiplier;
  so.Resume = o.Resume;
  so.PlanOnly = o.PlanOnly;
  so.Incremental = o.Incremental;
  so.MultipartThreshold = o.MultipartThreshold;
  so.TargetRPS = o.RPS;
  so.TargetReadBPS = o.ReadBPS;
  so.MaxInflight = o.MaxInflight;
  so.UnsupportedKeyAction = o.UnsupportedKeyAction;
  so.MaxRetries = o.Retries;
  so.RetryBaseDelay = o.RetryBackoff;
  so.VersionFilter = *filter;
  so.MatchExpr = *match;
  so.ObjectLock = o.ObjectLock;
  so.RamConflictCheck = o.RamConflictCheck;

  di::BootstrapConfig& b = s.Bootstrap;
  b.Source = std::move(*source);
  b.Destination = std::move(*dest);
  b.StateDriver = o.StateDriver;
  b.StatePath = o.StatePath;
  b.LogsDir = o.LogsDir;
  b.OutputMode = outputModeFor(o);
  b.Parallel = o.Parallel;
  b.Ctx = Context::Background();
  b.Lang = o.Lang;
  b.OnStart = o.OnStart;
  b.OnSuccess = o.OnSuccess;
  b.OnError = o.OnError;
  b.OnFinally = o.OnFinally;
  b.OnKey = o.OnKey;
  b.Notify = o.Notify;

  s.StatusAddr = o.StatusAddr;
  // DrainTimeout is taken as whole seconds; negative values were rejected above.
  s.DrainTimeout = std::chrono::seconds(o.DrainTimeout);
  return s;
}

Error runSync(RootOptions& o, platform::cli::Command& cmd) {
  // Set before any check, so every error below is printed without the usage text.
  cmd.SilenceUsage = true;
  auto settings = prepareSync(o, cmd);
  if (!settings) return settings.error();
  syncSettings& s = *settings;
  // The framework hands no context, and nothing cancels the run's.
  const Context ctx = Context::Background();

  auto boot = di::Bootstrap(s.Bootstrap);
  if (!boot) return boot.error();
  di::BootstrapResult& r = *boot;
  // The guard's destructor runs r.Close on every return after a successful bootstrap and drops its
  // error; since the guard is declared after `boot` and before `server`, the server pointer is
  // released first and `boot` is still alive when Close runs.
  struct Closer {
    di::BootstrapResult& r;
    ~Closer() { (void)r.Close(); }
  } closer{r};

  std::shared_ptr<observ::StatusServer> server;
  if (!s.StatusAddr.empty()) {
    // The server reads the bootstrap's store, metrics and progress; the run id, source and
    // destination are only known labels at this point.
    auto sc = application::NewServerContainer(application::ServerContainerConfig{
        s.StatusAddr, s.DrainTimeout, r.Store, r.Metrics, r.Progress, nullptr, s.Options.RunID,
        s.Options.Source, s.Options.Destination});
    if (!sc) return sc.error();
    // A failed start returns here, and the guard still closes the bootstrap.
    if (Error err = sc->Status->Start(ctx)) return Wrap(err, "start status server");
    server = sc->Status;
  }

  const Instant started = s.StartedAt;
  // `r` is captured by reference and the start time by value. Bytes exclude failed ones: 1000 done
  // and 200 failed report 800. The duration starts at StartedAt, which is taken in prepareSync, so
  // bootstrap time is included.
  auto stats = [&r, started]() {
    const Instant now = Instant::Now();
    model::ProgressSnapshot snap = r.Progress->Snapshot(now);
    ports::HookStats h;
    h.ObjectsTotal = snap.Stats.TotalCount;
    h.ObjectsTransferred = snap.Stats.SucceededCount;
    h.ObjectsSkipped = snap.Stats.SkippedCount;
    h.ObjectsFailed = snap.Stats.FailedCount;
    h.BytesTransferred = snap.Stats.DoneBytes - snap.Stats.FailedBytes;
    h.DurationSeconds = std::chrono::duration<double>(now.Sub(started)).count();
    return h;
  };
  auto run = [&]() { return r.Commands.Sync->Run(ctx, s.Options); };
  const Error err = runWithHooks(
      ctx, r.Hooks, *r.Metrics,
      hookRun{s.Options.RunID, s.Options.Source, s.Options.Destination, s.Options.PlanOnly}, stats,
      run);
  // These run whether or not the sync failed, and the sync's error is returned unchanged
  // afterwards.
  di::stopOnce(r.ConsoleStop);
  if (server) server->NotifyDone();
  return err;
}

}  // namespace velkor::cmd
