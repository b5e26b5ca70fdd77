/*
 * Wires the verify run by opening the state store, building a reader over the destination
 * endpoint, and building the logger chain and metrics. All of these go into a fresh VerifyCommand
 * with a new processor. Close later stops the console and closes the store.
 */
#include "transfer/application/di/verify.hpp"

#include <fmt/format.h>

#include "transfer/processor/verify_processor.hpp"

namespace velkor::di {

Error VerifyBootstrapResult::Close() {
  stopOnce(ConsoleStop);
  Error err;
  if (Store) {
    // Moving the pointer out first means a second Close finds Store empty and returns a null error
    // without closing again.
    auto store = std::move(Store);
    Store = nullptr;
    err = store->Close();
  }
  return err;
}

Result<VerifyBootstrapResult> BootstrapVerify(VerifyBootstrapConfig cfg) {
  if (cfg.StatePath.empty()) return Fail(Error::New("state path is required"));
  auto store = state::NewState(cfg.StateDriver.empty() ? "sqlite" : cfg.StateDriver, cfg.StatePath);
  if (!store) return Fail(store.error());
  auto reader = buildSource(cfg.Destination);
  // The store is already open at this point, so each later failure closes it before returning; the
  // close error is dropped in favour of the build error.
  if (!reader) {
    (void)(*store)->Close();
    return Fail(Wrap(reader.error(), "failed to create destination reader"));
  }
  // An empty sync tag tells the dashboard this is a verification run.
  auto obs = buildObservability(cfg.LogsDir, cfg.OutputMode, cfg.Lang, cfg.Parallel, cfg.Ctx, "");
  if (!obs) {
    (void)(*store)->Close();
    return Fail(obs.error());
  }
  VerifyBootstrapResult r;
  r.Store = *store;
  r.Metrics = obs->Metrics;
  r.ConsoleStop = obs->ConsoleStop;
  r.Verify = std::make_shared<commands::VerifyCommand>();
  r.Verify->Tasks = r.Store;
  r.Verify->Runs = r.Store;
  r.Verify->Destination = *reader;
  r.Verify->Observ = r.Metrics;
  r.Verify->Processor = std::make_shared<processor::VerifyProcessor>();
  return r;
}

Error ValidateRunExists(state::Store& store, const std::string& run_id) {
  auto status = store.Status(run_id);
  if (!status) {
    return Error::WithCause(
        fmt::format("failed to get run status for {}: {}", run_id, status.error().Text()),
        status.error());
  }
  return Error();
}

}  // namespace velkor::di
