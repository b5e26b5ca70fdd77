/*
 * Wires up the plan verify command. Registration binds every flag into the shared RootOptions and
 * sets RunE. runPlanVerify checks the options, bootstraps verification against the destination and
 * the state store, optionally starts a status server, and runs the verification. Option checks
 * come before bootstrap, and the run must exist before verification starts. Cleanup happens on
 * every return after bootstrap.
 */
#include "cmd/plan_verify_cmd.hpp"

#include <fmt/format.h>

#include "cmd/endpoint.hpp"
#include "cmd/sync_cmd.hpp"
#include "transfer/application/container.hpp"
#include "transfer/application/di/verify.hpp"

namespace velkor::cmd {

using platform::cli::Command;

void registerPlanVerifyCommand(Command& cmd, RootOptions& o) {
  // The lambda captures `o` by reference, so `o` must outlive the command; flag parsing fills `o`
  // before RunE reads it.
  cmd.RunE = [&o](Command& c, const platform::cli::Arguments&) { return runPlanVerify(o, c); };
  platform::cli::FlagSet& fs = cmd.Flags();
  endpointFlags& d = o.Destination;
  fs.StringVar(&o.ConfigPath, "config", "f", "", "Path to YAML config file");
  fs.StringVar(&o.RunID, "run-id", "", "", "Run identifier (required)");
  fs.BoolVar(&o.Resume, "resume", "", false,
             "Resume verification, skipping already-verified objects");
  fs.BoolVar(&o.Incremental, "incremental", "", false,
             "Verify only the latest planning pass (job) for the run, instead of the full "
             "completed history");
  fs.StringVar(&d.URI, "destination", "", "",
               "Destination endpoint (local path or s3://bucket/prefix)");
  fs.StringVar(&d.Endpoint, "destination-endpoint", "", "", "S3 destination API endpoint");
  fs.StringVar(&d.AccessKey, "destination-access-key", "", "", "S3 destination access key");
  fs.StringVar(&d.SecretKey, "destination-secret-key", "", "", "S3 destination secret key");
  fs.StringVar(&d.SessionToken, "destination-session-token", "", "",
               "S3 destination session token");
  fs.StringVar(&d.Region, "destination-region", "", "", "S3 destination region");
  fs.BoolVar(&d.Secure, "destination-secure", "", true, "Use TLS for S3 destination");
  fs.BoolVar(&d.DisableKeepAlive, "destination-disable-keepalive", "", false,
             "Disable HTTP keep-alive for S3 destination");
  fs.StringVar(&d.AuthMode, "destination-auth", "", "",
               "Destination credential mode (static, env, profile, iam, assume-role, "
               "web-identity, anonymous, auto)");
  fs.StringVar(&d.Profile, "destination-profile", "", "",
               "AWS profile name for destination (used with --destination-auth profile)");
  fs.StringVar(&d.RoleARN, "destination-role-arn", "", "",
               "IAM role ARN for destination STS AssumeRole or AssumeRoleWithWebIdentity");
  fs.StringVar(&d.RoleSession, "destination-role-session", "", "",
               "Session name for destination STS AssumeRole");
  fs.StringVar(&d.TokenFile, "destination-token-file", "", "",
               "Path to a web-identity / OIDC JWT file (used with --destination-auth "
               "web-identity; falls back to AWS_WEB_IDENTITY_TOKEN_FILE)");
  fs.IntVar(&o.Parallel, "parallel", "", 4, "Number of parallel workers");
  fs.Float64Var(&o.RPS, "rps", "", 0, "Requests per second (0 disables throttling)");
  fs.Int64Var(&o.ReadBPS, "read-bps", "", 0, "Read bytes per second (0 disables throttling)");
  fs.IntVar(&o.MaxInflight, "max-inflight", "", 0, "Maximum concurrent reads (0 disables)");
  fs.BoolVar(&o.SkipTags, "skip-tags", "", false,
             "Skip reading object tags from the destination (useful for S3-compatible stores "
             "that do not support GetObjectTagging)");
  fs.StringVar(&o.StatusAddr, "status-addr", "", "",
               "Optional HTTP address for status/metrics server (e.g. :8080)");
  fs.IntVar(&o.DrainTimeout, "drain-timeout", "", 15,
            "Seconds to keep the status/metrics server alive after verify completes, allowing "
            "readers to scrape final data (requires --status-addr)");
  fs.BoolVar(&o.UI, "ui", "", false, "Enable verbose console logging");
  fs.BoolVar(&o.Silent, "silent", "", false, "Suppress all console output");
  fs.BoolVar(&o.Brief, "brief", "", false, "Show only essential progress messages");
  fs.StringVar(&o.StateDriver, "state-driver", "", "sqlite", "State backend driver");
  fs.StringVar(&o.StatePath, "state-path", "", "./velkor-sync.state.db",
               "Path to the state database file");
  fs.StringVar(&o.LogsDir, "logs-dir", "", "",
               "Directory where observability logs will be written");
}

Error runPlanVerify(RootOptions& o, Command& cmd) {
  cmd.SilenceUsage = true;
  // The config file is applied first, so the required-value checks below also see values that came
  // from it.
  if (Error err = applyConfigFile(o.ConfigPath, cmd)) return err;
  if (o.RunID.empty()) return Error::New("--run-id is required (set via CLI or config file)");
  if (o.Destination.URI.empty()) {
    return Error::New("--destination is required (set via CLI or config file)");
  }
  // Adding the three flags as integers counts how many are set; more than one is rejected.
  if (int(o.UI) + int(o.Silent) + int(o.Brief) > 1) {
    return Error::New("--ui, --silent, and --brief are mutually exclusive; specify only one");
  }
  if (o.Parallel < 1) return Error::New("--parallel must be greater than zero");
  if (o.DrainTimeout < 0) return Error::New("--drain-timeout must be non-negative");
  // Only an explicitly changed --drain-timeout needs --status-addr; the default of 15 passes
  // without it.
  if (cmd.Flags().Changed("drain-timeout") && o.StatusAddr.empty()) {
    return Error::New("--drain-timeout requires --status-addr");
  }
  if (Error err = validateS3Flags(o.Destination, "destination")) return err;
  auto dest = buildEndpointConfig(o.Destination, "destination");
  if (!dest) return dest.error();
  // SkipTags is set on the built config rather than through the endpoint flags.
  dest->SkipTags = o.SkipTags;

  // A background context is used throughout, so nothing here cancels the bootstrap, the server or
  // the run.
  const Context ctx = Context::Background();
  di::VerifyBootstrapConfig vc;
  vc.Destination = std::move(*dest);
  vc.StateDriver = o.StateDriver;
  vc.StatePath = o.StatePath;
  vc.LogsDir = o.LogsDir;
  vc.OutputMode = outputModeFor(o);
  vc.Parallel = o.Parallel;
  vc.Ctx = ctx;
  vc.Lang = o.Lang;
  auto boot = di::BootstrapVerify(std::move(vc));
  if (!boot) return boot.error();
  di::VerifyBootstrapResult& r = *boot;
  // Declared right after a successful bootstrap, so Close runs on every later return, including a
  // failing server start or run check; its error is dropped. It is destroyed after `server`, which
  // is declared later.
  struct Closer {
    di::VerifyBootstrapResult& r;
    ~Closer() { (void)r.Close(); }
  } closer{r};

  std::shared_ptr<observ::StatusServer> server;
  // The status server starts before the run is checked, so a missing run still exits through the
  // cleanup above.
  if (!o.StatusAddr.empty()) {
    auto sc = application::NewServerContainer(application::ServerContainerConfig{
        o.StatusAddr, std::chrono::seconds(o.DrainTimeout), r.Store, r.Metrics, nullptr, r.Metrics,
        o.RunID, "", o.Destination.URI});
    if (!sc) return sc.error();
    if (Error err = sc->Status->Start(ctx)) return Wrap(err, "start status server");
    server = sc->Status;
  }
  // An unknown run ID stops the command before verification begins.
  if (Error err = di::ValidateRunExists(*r.Store, o.RunID)) return err;

  commands::VerifyOptions vo;
  vo.RunID = o.RunID;
  vo.DestinationURI = o.Destination.URI;
  vo.Resume = o.Resume;
  vo.Incremental = o.Incremental;
  vo.Parallel = o.Parallel;
  vo.TargetRPS = o.RPS;
  vo.TargetReadBPS = o.ReadBPS;
  vo.MaxInflight = o.MaxInflight;
  const Error err = r.Verify->Run(ctx, vo);
  // Console output is stopped after the run, before the server is told it is done and before the
  // run's error is returned.
  di::stopOnce(r.ConsoleStop);
  // NotifyDone is called even when verification failed.
  if (server) server->NotifyDone();
  return err;
}

}  // namespace velkor::cmd
