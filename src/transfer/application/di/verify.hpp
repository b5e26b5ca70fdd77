// The composition root for `plan verify`: the verify use case reading the
// destination back through a source adapter, with its own logger chain and
// metrics.
//
// Ownership: BootstrapVerify owns the state store until it returns; the caller
// then owns the result and calls Close once at the end.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "transfer/application/commands/start_verify.hpp"
#include "transfer/application/di/bootstrap.hpp"

namespace velkor::di {

struct VerifyBootstrapConfig {
  EndpointConfig Destination;
  std::string StateDriver;  // empty: "sqlite"
  std::string StatePath;
  std::string LogsDir;  // empty: no file log
  di::OutputMode OutputMode = kOutputAlways;
  int Parallel = 0;
  Context Ctx;  // the dashboard's context (default: background)
  std::string Lang;
};

struct VerifyBootstrapResult {
  std::shared_ptr<commands::VerifyCommand> Verify;
  std::shared_ptr<state::Store> Store;
  std::shared_ptr<observ::Metrics> Metrics;
  std::function<void()> ConsoleStop;  // may be absent

  // Stops the console once and closes the store once; later calls do
  // nothing. Returns the store's close error.
  Error Close();
};

// Keyring credentials are not resolved here, and the reader gets no retry
// counter.
Result<VerifyBootstrapResult> BootstrapVerify(VerifyBootstrapConfig cfg);

// Refuses a run the store has never recorded.
Error ValidateRunExists(state::Store& store, const std::string& run_id);

}  // namespace velkor::di
