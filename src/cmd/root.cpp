/*
 * Builds the velkor command tree. The CommandTree constructor sets argument rules and help texts,
 * then each register method gives its commands handlers, flags and a parent under rootCmd.
 * Handlers are lambdas that capture this and read the tree's option structs, which the framework
 * fills while parsing flags, so the tree must stay alive for as long as a command can run. Help
 * localisation waits until a handler or a help page needs it: ensureLocalization is hooked into
 * both the initializer list and the help function.
 */
#include "cmd/root.hpp"

#include <fmt/format.h>

#include "cmd/plan_verify_cmd.hpp"
#include "transfer/infra/scheduler/scheduler.hpp"
#include "version/version.hpp"

namespace velkor::cmd {

using platform::cli::Arguments;
using platform::cli::Command;

// This text is also stored in rootCmd.Version, so the --version flag and the version subcommand
// print the same string.
std::string VersionText() {
  return fmt::format("{} ({})", version::rawVersion, version::BuildPlatform());
}

CommandTree::CommandTree() {
  validRunStatuses = {"completed", "failed", "running", "planned", "pending"};

  rootCmd.Use = "velkor";
  rootCmd.Short = "Data sync between S3-compatible storage and local paths";

  // Argument rules only assign fields, so setting them here before the register methods run gives
  // the same result as setting them afterwards; "objects" takes exactly one status word, and each
  // secret command except list takes the name.
  planListObjectsCmd.Args = platform::cli::ExactArgs(1);
  rootCmd.Version = VersionText();

  secretSetCmd.Args = platform::cli::ExactArgs(1);
  secretGetCmd.Args = platform::cli::ExactArgs(1);
  secretRmCmd.Args = platform::cli::ExactArgs(1);

  // Help texts are localised once, before a handler runs or a help page is
  // shown, whichever comes first.
  rootCmd.AddInitializer([this] { ensureLocalization(); });
  // The previous help function is captured by value before the wrapper replaces it, so the wrapper
  // can localise first and then hand rendering back to the framework's own function.
  platform::cli::HelpFunc previous = rootCmd.GetHelpFunc();
  rootCmd.SetHelpFunc([this, previous](Command& c, const Arguments& args) {
    ensureLocalization();
    previous(c, args);
  });

  registerPlanCommands();
  registerRootFlags();
  registerScheduleCommands();
  registerSecretCommands();
  registerSyncCommand();
  registerVersionCommand();
}

// The framework picks the subcommand from args and runs its Args check and RunE; their error is
// returned as is.
Error CommandTree::Execute(const Arguments& args) { return rootCmd.Execute(args); }

void CommandTree::registerPlanCommands() {
  planCmd.Use = "plan";
  planCmd.Short = "Plan management commands";

  planListCmd.Use = "list";
  planListCmd.Short = "List all runs with their status";
  planListCmd.RunE = [this](Command& c, const Arguments& a) { return runPlanList(c, a); };

  planInspectCmd.Use = "inspect";
  planInspectCmd.Short = "Show plan summary from the database";
  planInspectCmd.RunE = [this](Command& c, const Arguments& a) { return runPlanInspect(c, a); };

  planListObjectsCmd.Use =
      "objects <all|pending|running|finished|skipped|failed|excluded|status1+status2>";
  planListObjectsCmd.Short = "List plan objects by status";
  planListObjectsCmd.RunE = [this](Command& c, const Arguments& a) {
    return runPlanListObjects(c, a);
  };

  planVerifyCmd.Use = "verify";
  planVerifyCmd.Short = "Verify checksums of a completed run";
  // The verify handler and its flags come from plan_verify_cmd and write into the same rootOpts
  // that the other plan commands use.
  registerPlanVerifyCommand(planVerifyCmd, rootOpts);

  rootCmd.AddCommand(&planCmd);
  planCmd.AddCommand(&planListCmd);
  planCmd.AddCommand(&planInspectCmd);
  // objects hangs under list, not under plan, so it is invoked as "velkor plan list objects
  // failed".
  planListCmd.AddCommand(&planListObjectsCmd);
  planCmd.AddCommand(&planVerifyCmd);
  registerPlanFlags();
  registerPlanListObjectsFlags();
}

void CommandTree::registerRootFlags() {
  // With Name "velkor" and the version text, --version prints for example "velkor version 0.5.1
  // (linux/amd64)".
  rootCmd.SetVersionTemplate("{{.Name}} version {{.Version}}\n");
  // The framework offers no shell-completion command, so there is nothing to
  // switch off.
  rootCmd.PersistentFlags().StringVar(&rootOpts.Lang, "lang", "", "en-US",
                                      "Language for help and console output (e.g. en-US, ua-UA)");
}

void CommandTree::registerScheduleCommands() {
  scheduleCmd.Use = "schedule";
  scheduleCmd.Short = "Manage recurring backups via the host OS scheduler";
  // The lambdas below read newScheduler through this when they run, so a test that replaces the
  // factory after construction changes what the handlers use.
  newScheduler = scheduler::NewScheduler;
  struct Child {
    Command* cmd;
    const char* use;
    const char* short_text;
    Error (*run)(Command&, const scheduleOptions&, const schedulerFactory&);
  };
  for (const Child& c :
       {Child{&scheduleInstallCmd, "install", "Install a recurring backup job", runScheduleInstall},
        Child{&scheduleListCmd, "list", "List installed scheduled jobs", runScheduleList},
        Child{&scheduleStatusCmd, "status", "Show the status of a scheduled job",
              runScheduleStatus},
        Child{&scheduleRemoveCmd, "remove", "Remove a scheduled job", runScheduleRemove}}) {
    c.cmd->Use = c.use;
    c.cmd->Short = c.short_text;
    // The run pointer is init-captured because c refers to an element of a temporary initializer
    // list that is gone once the loop ends.
    c.cmd->RunE = [this, run = c.run](Command& cmd, const Arguments&) {
      return run(cmd, scheduleOpts, newScheduler);
    };
    scheduleCmd.AddCommand(c.cmd);
  }
  registerScheduleFlags(scheduleInstallCmd, scheduleListCmd, scheduleStatusCmd, scheduleRemoveCmd,
                        scheduleOpts);
  rootCmd.AddCommand(&scheduleCmd);
}

void CommandTree::registerSecretCommands() {
  secretCmd.Use = "secret";
  secretCmd.Short = "Store S3 credentials in the OS keyring";
  secretSetCmd.Use = "set <name>";
  secretSetCmd.Short = "Store a credential under a name (prompts when flags are omitted)";
  secretGetCmd.Use = "get <name>";
  secretGetCmd.Short = "Show stored credential metadata (--show to reveal values)";
  secretListCmd.Use = "list";
  secretListCmd.Short = "List stored secret names (never values)";
  secretListCmd.Args = platform::cli::NoArgs;
  secretRmCmd.Use = "rm <name>";
  secretRmCmd.Short = "Remove a stored secret";
  // The set and get lambdas read secretTerm through this, so a terminal swapped in later is the
  // one they prompt with.
  secretTerm = realSecretTerminal();
  secretSetCmd.RunE = [this](Command& cmd, const Arguments& args) {
    return runSecretSet(cmd, args, secretOpts, secretTerm);
  };
  secretGetCmd.RunE = [this](Command& cmd, const Arguments& args) {
    return runSecretGet(cmd, args, secretOpts, secretTerm);
  };
  // list and rm use neither options nor terminal, so the free functions are assigned directly.
  secretListCmd.RunE = runSecretList;
  secretRmCmd.RunE = runSecretRm;
  for (Command* c : {&secretSetCmd, &secretGetCmd, &secretListCmd, &secretRmCmd}) {
    secretCmd.AddCommand(c);
  }
  registerSecretFlags(secretSetCmd, secretGetCmd, secretOpts);
  rootCmd.AddCommand(&secretCmd);
}

void CommandTree::registerVersionCommand() {
  versionCmd.Use = "version";
  versionCmd.Short = "Print the velkor version";
  // Any flag changed on the version command is refused before NoArgs also rejects positional
  // arguments.
  versionCmd.Args = [](Command& cmd, const Arguments& args) -> Error {
    if (cmd.Flags().HasChangedFlags()) {
      return Error::New("no flags are allowed for the version command");
    }
    return platform::cli::NoArgs(cmd, args);
  };
  versionCmd.RunE = [](Command& cmd, const Arguments&) -> Error {
    const Command& root = cmd.Root();
    // Prints the root's name and Version, the same line as the --version template.
    cmd.OutOrStdout() << fmt::format("{} version {}\n", root.Name(), root.Version);
    return {};
  };
  rootCmd.AddCommand(&versionCmd);
}

Error Execute(int argc, char** argv) {
  // A function-local static built on the first call and never deleted, so the pointers that
  // commands hold into the tree stay valid until the process exits; a second call would reuse it
  // with whatever values earlier parsing left in the option fields.
  static CommandTree* const tree = new CommandTree();
  // Skips argv[0] when there is one; with argc 0 the range is empty rather than starting past the
  // end.
  return tree->Execute(Arguments(argv + (argc > 0 ? 1 : 0), argv + argc));
}

}  // namespace velkor::cmd
