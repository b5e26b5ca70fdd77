// The velkor command tree: every command of the program, its flags and the
// start-up wiring (argument rules, version text, help localisation).
//
// A CommandTree is what a run of the program uses once; the process keeps one
// (Execute), and tests build their own. Commands hold pointers into the tree,
// so it is neither copied nor moved. Thread-safety: none; one command runs at
// a time on the calling thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cmd/schedule_cmd.hpp"
#include "cmd/secret_cmd.hpp"
#include "platform/cli/command.hpp"
#include "platform/error.hpp"
#include "platform/time.hpp"
#include "translations/language.hpp"

namespace velkor::cmd {

// One side's S3 flag group.
struct endpointFlags {
  std::string URI;
  std::string Endpoint;
  std::string AccessKey;
  std::string SecretKey;
  std::string SessionToken;
  std::string Region;
  bool Secure = true;
  bool DisableKeepAlive = false;
  std::string AuthMode;
  std::string Profile;
  std::string RoleARN;
  std::string RoleSession;
  std::string TokenFile;
  std::string SecretRef;
};

// The options shared by sync and the plan commands; several commands register
// flags on the same field. Lang is the global --lang.
struct RootOptions {
  std::string ConfigPath;
  std::string RunID;
  endpointFlags Source;
  endpointFlags Destination;
  bool PlanOnly = false;
  bool Resume = false;
  bool Incremental = false;
  bool Override = false;
  int Parallel = 0;
  int PlanParallel = 0;
  int BufferMultiplier = 0;
  std::string ComparePolicy;
  int64_t MultipartThreshold = 0;
  double RPS = 0;
  int64_t ReadBPS = 0;
  int MaxInflight = 0;
  std::string StatePath;
  std::string StateDriver;
  std::string LogsDir;
  std::string StatusAddr;
  int DrainTimeout = 0;
  bool UI = false;
  bool Silent = false;
  bool Brief = false;
  std::vector<std::string> Skip;
  bool SkipTags = false;
  std::string UnsupportedKeyAction;
  std::string Lang;
  int Retries = 0;
  Duration RetryBackoff{};
  std::string VersionMode;
  std::string Match;
  bool ObjectLock = false;
  bool RamConflictCheck = false;
  std::string OnStart;
  std::string OnSuccess;
  std::string OnError;
  std::string OnFinally;
  std::string OnKey;
  std::vector<std::string> Notify;
  int Limit = 0;
  std::string StatusFilter;
  bool JSON = false;
  std::string StorageClass;
  bool PartialHistory = false;
  bool CaseConflict = false;
  bool Unsupported = false;
};

class CommandTree {
 public:
  CommandTree();
  CommandTree(const CommandTree&) = delete;
  CommandTree& operator=(const CommandTree&) = delete;

  // Runs the tree with the arguments that follow the program name.
  Error Execute(const platform::cli::Arguments& args);

  platform::cli::Command rootCmd;
  platform::cli::Command syncCmd;
  platform::cli::Command planCmd;
  platform::cli::Command planListCmd;
  platform::cli::Command planListObjectsCmd;
  platform::cli::Command planInspectCmd;
  platform::cli::Command planVerifyCmd;
  platform::cli::Command scheduleCmd;
  platform::cli::Command scheduleInstallCmd;
  platform::cli::Command scheduleListCmd;
  platform::cli::Command scheduleStatusCmd;
  platform::cli::Command scheduleRemoveCmd;
  platform::cli::Command secretCmd;
  platform::cli::Command secretSetCmd;
  platform::cli::Command secretGetCmd;
  platform::cli::Command secretListCmd;
  platform::cli::Command secretRmCmd;
  platform::cli::Command versionCmd;

  RootOptions rootOpts;
  scheduleOptions scheduleOpts;
  secretOptions secretOpts;
  // The scheduler factory and terminal of the schedule and secret commands;
  // tests replace them.
  schedulerFactory newScheduler;
  secretTerminal secretTerm;
  std::set<std::string> validRunStatuses;

 private:
  // Help localisation: replaces the registered English help texts with the
  // catalog chosen by --lang, at most once.
  void ensureLocalization();
  void applyHelpLocalization();
  void applyCommandHelp(platform::cli::Command* cmd, const translations::CommandStrings& texts);
  void applyUsageTemplate(platform::cli::Command* cmd,
                          const translations::HelpTemplateStrings& headings);
  platform::cli::Command* findHelpCommand();

  void registerPlanCommands();
  void registerPlanFlags();
  void registerPlanListObjectsFlags();
  Error runPlanList(platform::cli::Command& cmd, const platform::cli::Arguments& args);
  Error runPlanInspect(platform::cli::Command& cmd, const platform::cli::Arguments& args);
  Error runPlanListObjects(platform::cli::Command& cmd, const platform::cli::Arguments& args);
  void registerRootFlags();
  void registerScheduleCommands();
  void registerSecretCommands();
  void registerSyncCommand();
  void registerVersionCommand();

  std::once_flag localizationOnce;
};

// Sets the help text of the named flag among the command's flags and its
// persistent flags; a name the command lacks is ignored.
void updateFlagUsage(platform::cli::Command& cmd, const std::string& name,
                     const std::string& usage);

// The version text: the build's version and platform, "0.5.1 (linux/amd64)".
std::string VersionText();

// Runs the process-wide tree with the program's arguments.
Error Execute(int argc, char** argv);

}  // namespace velkor::cmd
