// A small command framework: a tree of commands, each with a usage line,
// descriptions, flags, an argument rule and a handler that returns an error.
//
// Execute (on the root) finds the command named by the leading words, parses
// its flags GNU style (flags and arguments may be mixed; "--" ends the flags),
// then: --help shows the command's help; --version on a root with a version
// text prints the version template; a command without a handler shows its
// help, or reports an unknown sub-command when words are left over; otherwise
// the root's initializers run, then the argument rule, then the handler. A
// failure is printed as "Error: <text>" on the error stream, followed by the
// command's usage page unless the command or the root silences it, and is
// returned to the caller.
//
// Flag values and their "given" marks stay from one Execute to the next, as
// in a process that runs its tree once.
//
// Ownership: a parent does not own its children; every command must outlive
// the Execute calls of its tree. Thread-safety: none.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/flags.hpp"
#include "platform/error.hpp"

namespace velkor::platform::cli {

class Command;

using Arguments = std::vector<std::string>;
using RunFunc = std::function<Error(Command&, const Arguments&)>;
using ArgsRule = std::function<Error(Command&, const Arguments&)>;
using HelpFunc = std::function<void(Command&, const Arguments&)>;

// Argument rules. NoArgs reports an argument as an unknown command.
Error NoArgs(Command& cmd, const Arguments& args);
ArgsRule ExactArgs(int n);

// The headings of the usage and help pages. MoreInfo may hold the field
// {{.CommandPath}}.
struct UsageTemplate {
  std::string Usage = "Usage:";
  std::string Examples = "Examples:";
  std::string AvailableCommands = "Available Commands:";
  std::string Flags = "Flags:";
  std::string GlobalFlags = "Global Flags:";
  std::string MoreInfo =
      "Use \"{{.CommandPath}} [command] --help\" for more information about a "
      "command.";
};

// Fills the template fields {{.Name}}, {{.Version}} and {{.CommandPath}} of
// `cmd`; any other text is copied as it stands.
std::string RenderTemplate(std::string_view tmpl, const Command& cmd);

class Command {
 public:
  Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string Use;  // the name followed by the argument words
  std::string Short;
  std::string Long;
  std::string Example;
  std::string Version;  // on the root: enables --version
  ArgsRule Args;        // null: the default rule (see Execute)
  RunFunc RunE;         // null: a group that only shows its help
  bool SilenceUsage = false;

  void AddCommand(Command* child);
  const std::vector<Command*>& Commands() const { return children_; }
  // The child with this name, or null.
  Command* Find(std::string_view name) const;
  Command* Parent() const { return parent_; }
  Command& Root();
  const Command& Root() const;

  std::string Name() const;
  std::string CommandPath() const;
  // The command path, the argument words of Use and " [flags]" when the
  // command has flags.
  std::string UseLine() const;
  bool Runnable() const { return static_cast<bool>(RunE); }
  // Whether help lists it: not the help command, and runnable or a group
  // with such commands.
  bool IsAvailableCommand() const;
  bool HasAvailableSubCommands() const;

  // Flags: Flags() holds the command's own flags and, once the tree is
  // prepared for a run, every persistent flag it sees; PersistentFlags() are
  // also seen by all descendants.
  FlagSet& Flags() { return flags_; }
  const FlagSet& Flags() const { return flags_; }
  FlagSet& PersistentFlags() { return persistent_; }
  const FlagSet& PersistentFlags() const { return persistent_; }
  // The command's own flags and own persistent flags.
  FlagSet LocalFlags() const;
  // The persistent flags of its ancestors.
  FlagSet InheritedFlags() const;
  // Looks a flag up among everything the command sees.
  Flag* LookupFlag(std::string_view name) const;

  // At most one of the named flags may be given; checked after the argument
  // rule, before the handler.
  void MarkFlagsMutuallyExclusive(std::vector<std::string> names);

  // Run after flag parsing and before the argument rule and handler of any
  // runnable command of this root's tree.
  void AddInitializer(std::function<void()> fn);

  void SetHelpFunc(HelpFunc fn) { help_func_ = std::move(fn); }
  // The command's own help function, else its parent's, else the default,
  // which writes HelpString() to the output stream.
  HelpFunc GetHelpFunc() const;
  // Sets the page headings of this command and of descendants that have none.
  void SetUsageTemplate(UsageTemplate t);
  const UsageTemplate& GetUsageTemplate() const;
  void SetVersionTemplate(std::string t) { version_template_ = std::move(t); }
  // Default "{{.Name}} version {{.Version}}\n".
  const std::string& VersionTemplate() const;

  // The usage page and the help page (description, blank line, usage page).
  std::string UsageString() const;
  std::string HelpString() const;

  void SetOut(std::ostream* out) { out_ = out; }
  void SetErr(std::ostream* err) { err_ = err; }
  std::ostream& OutOrStdout() const;
  std::ostream& ErrOrStderr() const;

  // Runs the tree from this root with the given arguments (without the
  // program name).
  Error Execute(const Arguments& args);

 private:
  void PrepareTree();
  // The command named by the leading words and the arguments left for it.
  std::pair<Command*, Arguments> FindCommand(const Arguments& args);
  Error ParseFlags(const Arguments& args, Arguments& positional);
  Error Run(const Arguments& args);

  std::vector<Command*> children_;
  Command* parent_ = nullptr;
  FlagSet flags_;
  FlagSet persistent_;
  std::vector<std::function<void()>> initializers_;
  std::vector<std::vector<std::string>> exclusive_groups_;
  HelpFunc help_func_;
  std::unique_ptr<UsageTemplate> usage_template_;
  std::string version_template_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  // The built-in "help" command and the help and version flags' variables.
  std::unique_ptr<Command> help_cmd_;
  bool help_flag_ = false;
  bool version_flag_ = false;
};

}  // namespace velkor::platform::cli
