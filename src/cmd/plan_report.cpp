/*
 * Implements the helpers the report commands share. A command calls startReportCommand first, then
 * reportStore::Open, whose holder closes the store on every exit path. While printing it uses
 * reportTime, reportRule and reportPercent, and for --json it uses writeReportJSON.
 */
#include "cmd/plan_report.hpp"

#include "cmd/config_flags.hpp"
#include "config/config.hpp"
#include "platform/json.hpp"

namespace velkor::cmd {

void registerReportFlags(platform::cli::FlagSet& fs, RootOptions& opts) {
  fs.StringVar(&opts.ConfigPath, "config", "f", "", "Path to YAML config file");
  fs.StringVar(&opts.StateDriver, "state-driver", "", "sqlite", "State backend driver");
  fs.StringVar(&opts.StatePath, "state-path", "", "./velkor-sync.state.db",
               "Path to the state database file");
}

Result<translations::PlanStrings> startReportCommand(platform::cli::Command& cmd,
                                                     const RootOptions& opts) {
  cmd.SilenceUsage = true;
  if (!opts.ConfigPath.empty()) {
    Result<config::File> file = config::Load(opts.ConfigPath);
    if (!file) return Fail(Wrap(file.error(), "load config file"));
    ConfigFlags flags(cmd.Flags());
    if (Error err = config::ApplyToFlags(*file, flags)) return Fail(Wrap(err, "apply config"));
  }
  return translations::ResolveConsole(opts.Lang).Plan;
}

Result<reportStore> reportStore::Open(const RootOptions& opts) {
  Result<std::shared_ptr<state::Store>> store = state::NewState(opts.StateDriver, opts.StatePath);
  if (!store) return Fail(Wrap(store.error(), "failed to open state database"));
  return reportStore(std::move(*store));
}

// A moved-from holder has a null store_, so only the last owner closes the store.
reportStore::~reportStore() {
  // Nothing was written, so a failing close loses nothing.
  if (store_) (void)store_->Close();
}

std::string reportTime(const Instant& t, size_t len) {
  std::string text = t.RFC3339();  // "2006-01-02T15:04:05Z"
  if (!text.empty() && text.back() == 'Z') text.pop_back();
  if (size_t pos = text.find('T'); pos != std::string::npos) text[pos] = ' ';
  // E.g. with len 16 the text becomes "2006-01-02 15:04".
  return text.substr(0, len);
}

Error writeReportJSON(std::ostream& out, const nlohmann::ordered_json& doc) {
  out << DumpJSON(doc, 2) << '\n';
  out.flush();
  // Flushing first makes a failed write show in the stream state before it is checked.
  if (!out) return Error::New("write JSON: output stream error");
  return {};
}

std::string reportRule(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += "─";
  return out;
}

double reportPercent(int64_t count, int64_t total) {
  // E.g. 3 of 12 gives 25.0.
  if (total == 0) return 0;
  return static_cast<double>(count) / static_cast<double>(total) * 100;
}

}  // namespace velkor::cmd
