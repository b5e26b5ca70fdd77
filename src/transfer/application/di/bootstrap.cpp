/*
 * Turns the bootstrap configuration into a ready set of runtime objects. It opens the state store,
 * resolves keyring secrets into static credentials, builds the source and sink for their endpoint
 * kinds, and sets up the logger chain and console output. It also creates the progress tracker and
 * hooks, then assembles the command container. Every failure after the store opens closes the
 * store again. The caller owns the result and must call `Close`, which stops the console and
 * releases the sync command before closing the store.
 */
#include "transfer/application/di/bootstrap.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include "platform/crypto/md5.hpp"
#include "platform/fs/io.hpp"
#include "platform/fs/path.hpp"
#include "platform/os/os.hpp"
#include "platform/quote.hpp"
#include "platform/s3/adapters.hpp"
#include "platform/strings.hpp"
#include "transfer/application/commands/secret.hpp"
#include "transfer/domain/service/planner/plan_full_sync.hpp"
#include "transfer/domain/service/queue/queue.hpp"
#include "transfer/domain/service/worker/worker.hpp"
#include "transfer/infra/appdir/paths.hpp"
#include "transfer/infra/fs/sink.hpp"
#include "transfer/infra/fs/source.hpp"
#include "transfer/infra/hook/command.hpp"
#include "transfer/infra/hook/composite.hpp"
#include "transfer/infra/hook/observer.hpp"
#include "transfer/infra/hook/webhook.hpp"
#include "transfer/infra/observ/console_tty/console.hpp"
#include "transfer/infra/observ/file_logger.hpp"
#include "transfer/infra/observ/logger_chain.hpp"
#include "transfer/infra/s3/client.hpp"
#include "transfer/infra/observ/console_ui/ui_logger.hpp"
#include "transfer/infra/s3/credentials.hpp"
#include "transfer/infra/s3/sink.hpp"
#include "transfer/infra/s3/source.hpp"
#include "transfer/infra/secrets/store.hpp"

namespace velkor::di {

// This is a replaceable function object rather than a plain function, so the dashboard's
// construction can be swapped before `Bootstrap` runs.
std::function<Result<Dashboard>(const DashboardSettings&)> NewDashboard =
    [](const DashboardSettings& s) -> Result<Dashboard> {
  auto [program, model] = console_ui::NewUiProgram(s.Parallel, s.Ctx, s.Lang, s.SyncTag);
  std::shared_ptr<console_ui::UiLogger> logger = console_ui::NewUiLogger(program, model);
  // The stop closure holds its own reference to the logger, so stopping works even after other
  // references are dropped.
  return Dashboard{logger, [logger] { logger->Stop(); }, model};
};

// The callback is moved out and cleared before it runs, so a second call, even one made from
// inside the callback, does nothing.
void stopOnce(std::function<void()>& stop) {
  if (!stop) return;
  auto fn = std::move(stop);
  stop = nullptr;
  fn();
}

// Clearing `Store` and the console stop makes a repeated `Close` return no error and do nothing.
Error BootstrapResult::Close() {
  stopOnce(ConsoleStop);
  Error err;
  if (Store) {
    auto store = std::move(Store);
    Store = nullptr;
    // The worker pool joins its threads before the store goes away.
    Commands.Sync.reset();
    err = store->Close();
  }
  return err;
}

// Known kinds get fixed labels, an empty kind gives "?", and any other kind is upper-cased, so
// "abc" becomes "ABC".
std::string endpointLabel(const std::string& kind) {
  if (kind == kEndpointS3) return "S3";
  if (kind == kEndpointLocal) return "FS";
  if (kind.empty()) return "?";
  std::string up = kind;
  for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return up;
}

Result<std::shared_ptr<ports::SourcePort>> buildSource(const EndpointConfig& ep) {
  if (ep.Kind == kEndpointS3) {
    if (ep.Endpoint.empty()) return Fail(Error::New("s3 source requires an endpoint"));
    if (ep.Bucket.empty()) return Fail(Error::New("s3 source requires a bucket"));
    // The same capturing transport is given to the client and, below, to the server-clock reader,
    // so that reader sees the responses the client receives.
    auto transport =
        std::make_shared<s3::DateCapturingTransport>(s3::DefaultTransport(ep.DisableKeepAlive));
    auto client = s3::NewClient(ep.Endpoint, ep.AccessKey, ep.SecretKey, ep.SessionToken, ep.Region,
                                ep.Secure, ep.DisableKeepAlive, transport, ep.AuthMode, ep.Profile,
                                ep.RoleARN, ep.RoleSession, ep.TokenFile);
    if (!client) return Fail(client.error());
    auto src = s3::NewSource(platform::s3::NewS3ClientAdapter(*client), ep.Bucket, ep.Prefix);
    src->SetSkipTags(ep.SkipTags);
    src->SetServerClock(s3::NewServerClockReader(transport));
    return std::shared_ptr<ports::SourcePort>(src);
  }
  if (ep.Kind == kEndpointLocal) {
    // A local source needs only a root; the bucket and endpoint fields are ignored.
    if (ep.Root.empty()) return Fail(Error::New("local source requires a root path"));
    auto src = fs::NewSource(ep.Root, std::make_shared<platform::fs::FilepathAdapterImpl>(),
                             std::make_shared<platform::crypto::CryptoAdapterImpl>(),
                             std::make_shared<platform::os::AdapterImpl>(),
                             std::make_shared<platform::fs::IoAdapterImpl>());
    if (!src) return Fail(src.error());
    return std::shared_ptr<ports::SourcePort>(*src);
  }
  return Fail(Error::New(fmt::format("unsupported source kind {}", Quote(ep.Kind))));
}

Result<std::shared_ptr<ports::SinkPort>> buildSink(const EndpointConfig& ep) {
  if (ep.Kind == kEndpointS3) {
    if (ep.Endpoint.empty()) return Fail(Error::New("s3 sink requires an endpoint"));
    if (ep.Bucket.empty()) return Fail(Error::New("s3 sink requires a bucket"));
    // One transport is shared by the full client, the credential builder and the core adapter, so
    // every sink request goes through the same connection settings.
    auto transport = s3::DefaultTransport(ep.DisableKeepAlive);
    auto client = s3::NewClient(ep.Endpoint, ep.AccessKey, ep.SecretKey, ep.SessionToken, ep.Region,
                                ep.Secure, ep.DisableKeepAlive, transport, ep.AuthMode, ep.Profile,
                                ep.RoleARN, ep.RoleSession, ep.TokenFile);
    if (!client) return Fail(client.error());
    s3::CredentialConfig cc{ep.AuthMode, ep.AccessKey,   ep.SecretKey, ep.SessionToken, ep.Profile,
                            ep.RoleARN,  ep.RoleSession, ep.TokenFile, ep.Endpoint,     ep.Region};
    auto creds = s3::BuildCredentials(cc, transport);
    // Credentials are built apart from the client and passed to the core adapter through its
    // options.
    if (!creds) return Fail(Wrap(creds.error(), "build sink credentials"));
    platform::s3::ClientOptions opts;
    opts.creds = *creds;
    opts.secure = ep.Secure;
    opts.transport = transport;
    opts.region = ep.Region;
    auto core = platform::s3::NewS3CoreAdapter(ep.Endpoint, std::move(opts));
    if (!core) return Fail(core.error());
    auto sink =
        s3::NewSink(ep.Bucket, ep.Prefix, platform::s3::NewS3ClientAdapter(*client), *core, false);
    sink->SetOverride(ep.Override);
    return std::shared_ptr<ports::SinkPort>(sink);
  }
  if (ep.Kind == kEndpointLocal) {
    if (ep.Root.empty()) return Fail(Error::New("local sink requires a root path"));
    auto sink = fs::NewSink(ep.Root, std::make_shared<platform::fs::FilepathAdapterImpl>(),
                            std::make_shared<platform::os::AdapterImpl>(),
                            std::make_shared<platform::fs::IoAdapterImpl>(),
                            std::make_shared<platform::crypto::CryptoAdapterImpl>());
    if (!sink) return Fail(sink.error());
    return std::shared_ptr<ports::SinkPort>(*sink);
  }
  return Fail(Error::New(fmt::format("unsupported sink kind {}", Quote(ep.Kind))));
}

// A command adapter exists only when at least one of the five hook commands is set; it and a
// webhook are combined only when both exist. With neither, the result is null.
std::shared_ptr<ports::HookPort> buildHooks(const BootstrapConfig& cfg) {
  std::shared_ptr<ports::HookPort> command;
  if (!cfg.OnStart.empty() || !cfg.OnSuccess.empty() || !cfg.OnError.empty() ||
      !cfg.OnFinally.empty() || !cfg.OnKey.empty()) {
    command = hook::NewCommandAdapter({{"start", cfg.OnStart},
                                       {"success", cfg.OnSuccess},
                                       {"error", cfg.OnError},
                                       {"finally", cfg.OnFinally},
                                       {"object", cfg.OnKey}});
  }
  std::shared_ptr<ports::HookPort> webhook;
  if (!cfg.Notify.empty()) webhook = hook::NewWebhookAdapter(cfg.Notify);
  if (command && webhook) return std::make_shared<hook::CompositeAdapter>(command, webhook);
  return command ? command : webhook;
}

Result<std::shared_ptr<ports::SecretStorePort>> newSecretStore() {
  auto home = appdir::Home();
  if (!home) return Fail(home.error());
  return secrets::newStore(*home, secrets::defaultBackends());
}

Result<std::shared_ptr<commands::SecretService>> NewSecretService() {
  auto store = newSecretStore();
  if (!store) return Fail(store.error());
  return commands::NewSecretService(*store);
}

Error resolveKeyring(EndpointConfig& ep, ports::SecretStorePort& store) {
  // Only S3 endpoints in keyring mode are touched; every other endpoint passes through unchanged.
  if (ep.AuthMode != "keyring" || ep.Kind != kEndpointS3) return Error();
  if (ep.SecretRef.empty()) return Error::New("auth_mode keyring requires secret_ref");
  auto secret = store.Get(ep.SecretRef);
  if (!secret) {
    return Error::WithCause(
        fmt::format("resolve keyring secret {}: {}", Quote(ep.SecretRef), secret.error().Text()),
        secret.error());
  }
  ep.AccessKey = secret->AccessKey;
  ep.SecretKey = secret->SecretKey;
  ep.SessionToken = secret->SessionToken;
  // After the stored keys are copied in, the mode becomes "static", so the client and credential
  // builders later use them as fixed keys.
  ep.AuthMode = "static";
  return Error();
}

Error resolveEndpointSecrets(EndpointConfig& source, EndpointConfig& destination,
                             const SecretStoreOpener& open) {
  // The secret store is opened only when at least one side uses keyring mode; `open`, when given,
  // replaces the default opener.
  if (source.AuthMode != "keyring" && destination.AuthMode != "keyring") return Error();
  auto store = open ? open() : newSecretStore();
  if (!store) return Wrap(store.error(), "open keyring");
  // The source is resolved first; if it fails, the destination is left untouched.
  if (Error err = resolveKeyring(source, **store)) return err;
  return resolveKeyring(destination, **store);
}

Result<Observability> buildObservability(const std::string& logs_dir, OutputMode mode,
                                         const std::string& lang, int parallel, const Context& ctx,
                                         const std::string& sync_tag) {
  Observability out;
  const bool silent = (mode & kOutputSilent) != 0;
  // Silent output with no log directory gets metrics over a no-op logger, and no chain is built.
  if (silent && logs_dir.empty()) {
    out.Metrics = observ::NewMetrics(std::make_shared<observ::NoopLogger>());
    return out;
  }
  auto chain = observ::NewLoggerChain();
  // The file logger is registered before any console logger. Among console modes, brief wins over
  // UI, and UI wins over the plain console.
  if (!logs_dir.empty()) chain->RegisterLogger(observ::NewFileLogger(logs_dir));
  if (!silent) {
    if ((mode & kOutputBrief) != 0) {
      chain->RegisterLogger(console_tty::NewBriefConsoleLogger(lang));
    } else if ((mode & kOutputUI) != 0) {
      auto dash = NewDashboard(DashboardSettings{parallel, ctx, lang, sync_tag});
      if (!dash) return Fail(dash.error());
      chain->RegisterLogger(dash->Logger);
      out.ConsoleStop = std::move(dash->Stop);
      out.ConsoleModel = std::move(dash->Model);
    } else {
      chain->RegisterLogger(console_tty::NewConsoleLogger(lang));
    }
  }
  out.Metrics = observ::NewMetrics(chain);
  return out;
}

Result<BootstrapResult> Bootstrap(BootstrapConfig cfg) {
  // An empty state driver defaults to "sqlite".
  if (cfg.StatePath.empty()) return Fail(Error::New("state path is required"));
  auto store = state::NewState(cfg.StateDriver.empty() ? "sqlite" : cfg.StateDriver, cfg.StatePath);
  if (!store) return Fail(store.error());
  // Every failure after the store opens goes through this lambda, which closes the store before
  // returning the error.
  auto fail = [&](Error err) -> Result<BootstrapResult> {
    (void)(*store)->Close();
    return Fail(std::move(err));
  };
  if (Error err = resolveEndpointSecrets(cfg.Source, cfg.Destination)) return fail(err);
  auto source = buildSource(cfg.Source);
  if (!source) return fail(source.error());
  auto sink = buildSink(cfg.Destination);
  if (!sink) return fail(sink.error());

  // For example, an S3 source and a local destination give the tag "S3 -> FS".
  const std::string tag =
      endpointLabel(cfg.Source.Kind) + " -> " + endpointLabel(cfg.Destination.Kind);
  auto obs = buildObservability(cfg.LogsDir, cfg.OutputMode, cfg.Lang, cfg.Parallel, cfg.Ctx, tag);
  if (!obs) return fail(obs.error());

  BootstrapResult r;
  r.Store = *store;
  r.Metrics = obs->Metrics;
  r.ConsoleStop = obs->ConsoleStop;
  r.ConsoleModel = obs->ConsoleModel;
  r.Progress = progression::NewTracker(Instant::Now(), concurrency::NewMutex());
  // Only an S3 source receives the metrics; a local source is left as built.
  if (auto s3src = std::dynamic_pointer_cast<s3::Source>(*source)) s3src->SetObserv(r.Metrics);
  r.Hooks = buildHooks(cfg);
  std::shared_ptr<ports::ObservabilityPort> observ = r.Metrics;
  // Per-object hooks wrap the observability port only when hooks exist and an object hook is set;
  // otherwise the command talks to the metrics directly.
  if (r.Hooks && !cfg.OnKey.empty()) observ = hook::NewObjectHookObserver(r.Metrics, r.Hooks);

  // The state store serves as both the run and the task repository.
  auto container = application::NewCommandContainer(application::CommandContainerInput{
      r.Store, r.Store, *source, *sink, observ, SystemClock(), worker::NewWorker(), r.Progress,
      planner::NewFullSyncService(), std::make_shared<queue::QueueService>()});
  if (!container) {
    // The dashboard may already be running here, so it is stopped before the store is closed and
    // the error is returned.
    if (r.ConsoleStop) r.ConsoleStop();
    return fail(container.error());
  }
  r.Commands = std::move(*container);
  return r;
}

}  // namespace velkor::di
