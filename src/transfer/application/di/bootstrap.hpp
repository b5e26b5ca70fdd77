// The composition root: the one place that names concrete adapters. For a
// sync run Bootstrap turns the command line's settings into a ready
// SyncCommand and the objects the command handler needs around it (state
// store, metrics, tracker, hooks, console stop). It also opens the keyring
// for endpoints whose keys live there.
//
// Ownership: Bootstrap owns the state store until it returns; afterwards the
// caller owns the result and calls Close once at the end. S3 clients,
// transports and the keyring live until the process ends.
// Thread-safety: Bootstrap runs once on the command's thread before any other
// thread of the run exists.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "transfer/application/container.hpp"
#include "transfer/domain/ports/endpoint.hpp"
#include "transfer/domain/ports/hook.hpp"
#include "transfer/domain/ports/secret.hpp"
#include "transfer/infra/observ/logger.hpp"
#include "transfer/infra/observ/metrics.hpp"
#include "transfer/infra/state/store.hpp"

namespace velkor::commands {
class SecretService;
}

namespace velkor::di {

inline constexpr const char* kEndpointS3 = "s3";
inline constexpr const char* kEndpointLocal = "local";

// One endpoint's settings, filled by the command line.
struct EndpointConfig {
  std::string Kind;  // "s3" or "local"
  std::string Root;  // local folder
  std::string Endpoint;
  std::string AccessKey;
  std::string SecretKey;
  std::string SessionToken;
  std::string Region;
  bool Secure = false;
  bool DisableKeepAlive = false;
  std::string Bucket;
  std::string Prefix;
  bool Override = false;
  bool SkipTags = false;
  std::string AuthMode;
  std::string Profile;
  std::string RoleARN;
  std::string RoleSession;
  std::string TokenFile;
  std::string SecretRef;
};

// The console choice, a bit set.
using OutputMode = uint8_t;
inline constexpr OutputMode kOutputUI = 0x01;
inline constexpr OutputMode kOutputAlways = 0x04;
inline constexpr OutputMode kOutputSilent = 0x08;
inline constexpr OutputMode kOutputBrief = 0x10;

struct BootstrapConfig {
  EndpointConfig Source;
  EndpointConfig Destination;
  std::string StateDriver;  // empty: "sqlite"
  std::string StatePath;
  std::string LogsDir;  // empty: no file log
  di::OutputMode OutputMode = kOutputAlways;
  int Parallel = 0;
  Context Ctx;  // the dashboard's context (default: background)
  std::string Lang;
  std::string OnStart;
  std::string OnSuccess;
  std::string OnError;
  std::string OnFinally;
  std::string OnKey;
  std::vector<std::string> Notify;
};

struct BootstrapResult {
  application::CommandContainer Commands;
  std::shared_ptr<state::Store> Store;
  std::shared_ptr<observ::Metrics> Metrics;
  std::shared_ptr<progression::Progression> Progress;
  std::shared_ptr<ports::HookPort> Hooks;  // may be absent
  std::function<void()> ConsoleStop;       // may be absent
  std::shared_ptr<void> ConsoleModel;      // the dashboard's model, may be absent

  // Stops the console once and closes the store once; later calls do
  // nothing. Returns the store's close error.
  Error Close();
};

// Calls `stop` when it is set and clears it, so a console is stopped once.
void stopOnce(std::function<void()>& stop);

// What the dashboard factory hands back: the logger that feeds it, its stop
// operation and its model.
struct Dashboard {
  std::shared_ptr<observ::Logger> Logger;
  std::function<void()> Stop;
  std::shared_ptr<void> Model;
};
struct DashboardSettings {
  int Parallel = 0;
  Context Ctx;
  std::string Lang;
  std::string SyncTag;  // "S3 -> FS"; empty for verification
};
// Builds the full-screen dashboard (nothing is drawn before its logger gets
// the first event). Replaceable so tests can plug in their own.
extern std::function<Result<Dashboard>(const DashboardSettings&)> NewDashboard;

Result<BootstrapResult> Bootstrap(BootstrapConfig cfg);

Result<std::shared_ptr<ports::SourcePort>> buildSource(const EndpointConfig& ep);
Result<std::shared_ptr<ports::SinkPort>> buildSink(const EndpointConfig& ep);
std::shared_ptr<ports::HookPort> buildHooks(const BootstrapConfig& cfg);

// Replaces keyring credentials by the stored static keys; opens the keyring
// only when an endpoint asks for it. `open` null: newSecretStore.
using SecretStoreOpener = std::function<Result<std::shared_ptr<ports::SecretStorePort>>()>;
Error resolveEndpointSecrets(EndpointConfig& source, EndpointConfig& destination,
                             const SecretStoreOpener& open = nullptr);
Error resolveKeyring(EndpointConfig& ep, ports::SecretStorePort& store);

// The logger chain: the file log first, then one console.
struct Observability {
  std::shared_ptr<observ::Metrics> Metrics;
  std::function<void()> ConsoleStop;
  std::shared_ptr<void> ConsoleModel;
};
Result<Observability> buildObservability(const std::string& logs_dir, OutputMode mode,
                                         const std::string& lang, int parallel, const Context& ctx,
                                         const std::string& sync_tag);

// "S3" for "s3", "FS" for "local", the kind upper-cased otherwise, "?" when
// empty.
std::string endpointLabel(const std::string& kind);

Result<std::shared_ptr<ports::SecretStorePort>> newSecretStore();
Result<std::shared_ptr<commands::SecretService>> NewSecretService();

}  // namespace velkor::di
