// Help texts in the language of --lang: the registered English texts are
// replaced by the chosen catalog's, once per process.
#include <utility>

#include "cmd/root.hpp"

namespace velkor::cmd {

using platform::cli::Command;

// Sets the usage on both the local and the persistent flag of that name; a name found in neither
// is skipped without error.
void updateFlagUsage(Command& cmd, const std::string& name, const std::string& usage) {
  if (platform::cli::Flag* f = cmd.Flags().Lookup(name)) f->Usage = usage;
  if (platform::cli::Flag* f = cmd.PersistentFlags().Lookup(name)) f->Usage = usage;
}

void CommandTree::ensureLocalization() {
  // Runs at most once per process, even if called again; rootOpts.Lang is read at that first call,
  // so later changes have no effect.
  std::call_once(localizationOnce, [this] { applyHelpLocalization(); });
}

void CommandTree::applyHelpLocalization() {
  const translations::CLIStrings cli = translations::ResolveCLI(rootOpts.Lang);
  // findHelpCommand may return null; applyCommandHelp and applyUsageTemplate both skip a null
  // command.
  const std::pair<Command*, const translations::CommandStrings*> localized[] = {
      {&rootCmd, &cli.Root},
      {&syncCmd, &cli.Sync},
      {&versionCmd, &cli.Version},
      {findHelpCommand(), &cli.Help},
      {&planCmd, &cli.Plan},
      {&planListCmd, &cli.PlanList},
      {&planInspectCmd, &cli.PlanInspect},
      {&planListObjectsCmd, &cli.PlanListObjects},
      {&planVerifyCmd, &cli.PlanVerify},
  };
  // Texts are applied to every command first, then each command gets the catalog's section
  // headings.
  for (const auto& [cmd, texts] : localized) applyCommandHelp(cmd, *texts);
  for (const auto& [cmd, texts] : localized) applyUsageTemplate(cmd, cli.Template);
}

void CommandTree::applyCommandHelp(Command* cmd, const translations::CommandStrings& texts) {
  if (cmd == nullptr) return;
  // An empty catalog string keeps the English text that is already set.
  if (!texts.Short.empty()) cmd->Short = texts.Short;
  if (!texts.Long.empty()) cmd->Long = texts.Long;
  if (!texts.Example.empty()) cmd->Example = texts.Example;
  for (const auto& [name, usage] : texts.Flags) {
    if (!usage.empty()) updateFlagUsage(*cmd, name, usage);
  }
}

Command* CommandTree::findHelpCommand() { return rootCmd.Find("help"); }

void CommandTree::applyUsageTemplate(Command* cmd,
                                     const translations::HelpTemplateStrings& headings) {
  if (cmd == nullptr) return;
  cmd->SetUsageTemplate(platform::cli::UsageTemplate{
      .Usage = headings.Usage,
      .Examples = headings.Examples,
      .AvailableCommands = headings.AvailableCommands,
      .Flags = headings.Flags,
      .GlobalFlags = headings.GlobalFlags,
      .MoreInfo = headings.MoreInfo,
  });
}

}  // namespace velkor::cmd
