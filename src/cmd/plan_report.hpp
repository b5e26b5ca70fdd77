// Pieces shared by the report commands (plan list, plan inspect, plan list
// objects): start-up, the state store they open themselves, time cells and
// JSON output.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "cmd/root.hpp"
#include "platform/time.hpp"
#include "transfer/infra/state/store.hpp"
#include "translations/language.hpp"

namespace velkor::cmd {

// Registers --config (-f), --state-driver and --state-path, which every
// report command has.
void registerReportFlags(platform::cli::FlagSet& fs, RootOptions& opts);

// Silences the usage text on failure, overlays --config onto the flags the
// user left unset and returns the report texts of the --lang catalog.
Result<translations::PlanStrings> startReportCommand(platform::cli::Command& cmd,
                                                     const RootOptions& opts);

// The state store of --state-driver and --state-path, closed when the holder
// goes out of scope, whatever way the command ends.
class reportStore {
 public:
  static Result<reportStore> Open(const RootOptions& opts);
  reportStore(reportStore&&) = default;
  ~reportStore();
  state::Store* operator->() const { return store_.get(); }
  state::Store& get() const { return *store_; }

 private:
  explicit reportStore(std::shared_ptr<state::Store> s) : store_(std::move(s)) {}
  std::shared_ptr<state::Store> store_;
};

// The UTC time as "2006-01-02 15:04:05" cut to `len` characters (10 for the
// date, 16 for the minute).
std::string reportTime(const Instant& t, size_t len = 19);

// The document indented by two spaces and a line end.
Error writeReportJSON(std::ostream& out, const nlohmann::ordered_json& doc);

// A rule of `n` "─" characters.
std::string reportRule(size_t n);

// count ÷ total × 100, 0 for an empty total.
double reportPercent(int64_t count, int64_t total);

}  // namespace velkor::cmd
