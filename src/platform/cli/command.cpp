/*
 * Runs a tree of commands that parse their own flags. Commands are linked by AddCommand with
 * non-owning pointers; Execute on any node prepares the whole tree from the root (help command,
 * help and version flags, copies of persistent flags in each command's own set). FindCommand then
 * walks the subcommand words, and Run parses the remaining words into flags and positionals before
 * calling the command's handlers. The help function, usage template and output streams come from
 * the nearest ancestor that sets them.
 */
#include "platform/cli/command.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <iostream>
#include <utility>

#include "platform/quote.hpp"

namespace velkor::platform::cli {

namespace {

// Help lists names in a column at least this wide.
constexpr size_t kMinNamePadding = 11;
constexpr size_t kFlagUsageColumns = 120;

Error UnknownCommand(const Command& cmd, const std::string& word) {
  return Error::New(
      fmt::format("unknown command {} for {}", Quote(word), Quote(cmd.CommandPath())));
}

void ReplaceAll(std::string& s, std::string_view what, std::string_view with) {
  // Searching resumes after the inserted text, so a replacement that contains the placeholder is
  // not expanded again.
  for (size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size())) {
    s.replace(pos, what.size(), with);
  }
}

}  // namespace

Error NoArgs(Command& cmd, const Arguments& args) {
  // Any positional word is reported as an unknown subcommand of this command.
  if (!args.empty()) return UnknownCommand(cmd, args.front());
  return {};
}

ArgsRule ExactArgs(int n) {
  return [n](Command&, const Arguments& args) -> Error {
    if (static_cast<int>(args.size()) != n) {
      return Error::New(fmt::format("accepts {} arg(s), received {}", n, args.size()));
    }
    return {};
  };
}

// Plain text substitution of three placeholders; any other {{...}} stays as written.
std::string RenderTemplate(std::string_view tmpl, const Command& cmd) {
  std::string out(tmpl);
  ReplaceAll(out, "{{.Name}}", cmd.Name());
  ReplaceAll(out, "{{.Version}}", cmd.Version);
  ReplaceAll(out, "{{.CommandPath}}", cmd.CommandPath());
  return out;
}

void Command::AddCommand(Command* child) {
  // The child is not owned: the caller keeps it alive as long as the tree. Names are not checked,
  // and Find returns the first child with a matching name.
  child->parent_ = this;
  children_.push_back(child);
}

Command* Command::Find(std::string_view name) const {
  for (Command* c : children_) {
    if (c->Name() == name) return c;
  }
  return nullptr;
}

Command& Command::Root() { return parent_ == nullptr ? *this : parent_->Root(); }

const Command& Command::Root() const { return parent_ == nullptr ? *this : parent_->Root(); }

std::string Command::Name() const {
  // The name is the first word of Use: "help [command]" gives "help".
  size_t sp = Use.find(' ');
  return sp == std::string::npos ? Use : Use.substr(0, sp);
}

std::string Command::CommandPath() const {
  return parent_ == nullptr ? Name() : parent_->CommandPath() + " " + Name();
}

std::string Command::UseLine() const {
  // Unlike Name, the whole Use text is kept, prefixed with the parent's path, and " [flags]" is
  // added once when any flag applies.
  std::string line = parent_ == nullptr ? Use : parent_->CommandPath() + " " + Use;
  bool has_flags = !flags_.Empty() || !persistent_.Empty() || !InheritedFlags().Empty();
  if (has_flags && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

bool Command::IsAvailableCommand() const {
  // The help command is left out, and a command without a handler counts only if some subcommand
  // is available.
  return Name() != "help" && (Runnable() || HasAvailableSubCommands());
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const Command* c) { return c->IsAvailableCommand(); });
}

FlagSet Command::LocalFlags() const {
  FlagSet inherited = InheritedFlags();
  FlagSet local;
  // Persistent flags are always local; own flags are listed unless InheritedFlags reports them,
  // which drops the ancestors' persistent flags that PrepareTree copied into flags_.
  for (const auto& f : persistent_.Sorted()) local.AddFlag(f);
  for (const auto& f : flags_.Sorted()) {
    if (!inherited.Has(f.get())) local.AddFlag(f);
  }
  return local;
}

FlagSet Command::InheritedFlags() const {
  FlagSet inherited;
  for (const Command* p = parent_; p != nullptr; p = p->parent_) {
    for (const auto& f : p->persistent_.Sorted()) {
      // A command's own flag of the same name hides an inherited one.
      if (flags_.Lookup(f->Name) == nullptr || flags_.Has(f.get())) inherited.AddFlag(f);
    }
  }
  return inherited;
}

Flag* Command::LookupFlag(std::string_view name) const {
  // Own flags win, then this command's and each ancestor's persistent flags, nearest first.
  if (Flag* f = flags_.Lookup(name)) return f;
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (Flag* f = c->persistent_.Lookup(name)) return f;
  }
  return nullptr;
}

void Command::MarkFlagsMutuallyExclusive(std::vector<std::string> names) {
  exclusive_groups_.push_back(std::move(names));
}

// Run calls the root's initializers, in insertion order, before checking the arguments of any
// runnable command.
void Command::AddInitializer(std::function<void()> fn) { initializers_.push_back(std::move(fn)); }

HelpFunc Command::GetHelpFunc() const {
  if (help_func_) return help_func_;
  if (parent_ != nullptr) return parent_->GetHelpFunc();
  // With no help function on this command or any ancestor, help prints HelpString to the output
  // stream.
  return [](Command& c, const Arguments&) { c.OutOrStdout() << c.HelpString(); };
}

void Command::SetUsageTemplate(UsageTemplate t) {
  usage_template_ = std::make_unique<UsageTemplate>(std::move(t));
}

const UsageTemplate& Command::GetUsageTemplate() const {
  if (usage_template_) return *usage_template_;
  if (parent_ != nullptr) return parent_->GetUsageTemplate();
  // The default is allocated once and never destroyed, so references to it stay valid even during
  // static destruction.
  static const UsageTemplate* const kDefault = new UsageTemplate();
  return *kDefault;
}

const std::string& Command::VersionTemplate() const {
  static const std::string* const kDefault = new std::string("{{.Name}} version {{.Version}}\n");
  return version_template_.empty() ? *kDefault : version_template_;
}

std::string Command::UsageString() const {
  const UsageTemplate& t = GetUsageTemplate();
  const bool subs = HasAvailableSubCommands();
  // Sections come in this order: usage lines, examples, subcommands, local flags, global flags,
  // then the more-info line.
  std::string s = t.Usage + "\n  ";
  if (Runnable()) s += UseLine();
  if (Runnable() && subs) s += "\n  ";
  if (subs) s += CommandPath() + " [command]";
  if (!Example.empty()) s += "\n\n" + t.Examples + "\n" + Example;
  if (subs) {
    size_t width = kMinNamePadding;
    // The name column is the longest child name or 11, whichever is larger: names "ls" and "sync"
    // give 11.
    for (const Command* c : children_) width = std::max(width, c->Name().size());
    std::vector<const Command*> sorted(children_.begin(), children_.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
    s += "\n\n" + t.AvailableCommands;
    for (const Command* c : sorted) {
      // The generated help command is listed although IsAvailableCommand excludes it.
      if (c->IsAvailableCommand() || c->Name() == "help") {
        s += fmt::format("\n  {:<{}} {}", c->Name(), width, c->Short);
      }
    }
  }
  if (FlagSet local = LocalFlags(); !local.Empty()) {
    s += "\n\n" + t.Flags + "\n" + local.FlagUsagesWrapped(kFlagUsageColumns);
  }
  if (FlagSet inherited = InheritedFlags(); !inherited.Empty()) {
    s += "\n\n" + t.GlobalFlags + "\n" + inherited.FlagUsagesWrapped(kFlagUsageColumns);
  }
  if (subs) s += "\n\n" + RenderTemplate(t.MoreInfo, *this);
  return s + "\n";
}

std::string Command::HelpString() const {
  const std::string& text = Long.empty() ? Short : Long;
  std::string s = text.empty() ? "" : text + "\n\n";
  return s + UsageString();
}

std::ostream& Command::OutOrStdout() const {
  // A stream set on this command wins, then the nearest ancestor's, then std::cout.
  if (out_ != nullptr) return *out_;
  return parent_ != nullptr ? parent_->OutOrStdout() : std::cout;
}

std::ostream& Command::ErrOrStderr() const {
  if (err_ != nullptr) return *err_;
  return parent_ != nullptr ? parent_->ErrOrStderr() : std::cerr;
}

void Command::PrepareTree() {
  if (parent_ == nullptr) {
    // Only the root adds the help command, and only when it has subcommands and none named help;
    // help_cmd_ owns it, so a second PrepareTree finds it and adds nothing.
    if (!children_.empty() && Find("help") == nullptr) {
      help_cmd_ = std::make_unique<Command>();
      help_cmd_->Use = "help [command]";
      help_cmd_->Short = "Help about any command";
      help_cmd_->Long = "Help provides help for any command in the application.\nSimply type " +
                        Name() + " help [path to command] for full details.";
      help_cmd_->RunE = [](Command& c, const Arguments& args) -> Error {
        Command& root = c.Root();
        // Topics are resolved from the root whichever command runs help, so "help a b" shows help
        // for the subcommand b of a.
        auto [target, rest] = root.FindCommand(args);
        if (!rest.empty()) {
          c.OutOrStdout() << "Unknown help topic " << Quote(fmt::format("{}", fmt::join(args, " ")))
                          << "\n"
                          << root.UsageString();
          return {};
        }
        target->GetHelpFunc()(*target, rest);
        return {};
      };
      AddCommand(help_cmd_.get());
    }
    if (!Version.empty() && flags_.Lookup("version") == nullptr) {
      // The -v and -h shorthands are taken only when free, so an existing -v keeps its meaning.
      std::string shorthand = flags_.ShorthandLookup("v") == nullptr ? "v" : "";
      flags_.BoolVar(&version_flag_, "version", shorthand, false, "version for " + Name());
    }
  }
  // LookupFlag also finds an ancestor's persistent help flag, and then none is added.
  if (LookupFlag("help") == nullptr) {
    std::string shorthand = flags_.ShorthandLookup("h") == nullptr ? "h" : "";
    flags_.BoolVar(&help_flag_, "help", shorthand, false, "help for " + Name());
  }
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    // Copying the persistent flags of this command and every ancestor into flags_ lets FindCommand
    // and ParseFlags consult flags_ alone.
    for (const auto& f : c->persistent_.Sorted()) flags_.AddFlag(f);
  }
  for (Command* child : children_) child->PrepareTree();
}

// Consumes subcommand words from the front, skipping flags: a known non-bool flag written without
// '=' also skips the next word as its value. Example: with a string flag -o, ["-o", "x", "sync",
// "y"] selects the child sync and leaves ["-o", "x", "y"].
std::pair<Command*, Arguments> Command::FindCommand(const Arguments& args) {
  Command* cmd = this;
  Arguments rest = args;
  while (true) {
    // The first word that is neither a flag nor a flag's value names the
    // next command.
    size_t word = rest.size();
    for (size_t i = 0; i < rest.size(); ++i) {
      const std::string& a = rest[i];
      if (a == "--") break;
      // A lone "-" counts as a word, not a flag.
      if (a.size() < 2 || a[0] != '-') {
        word = i;
        break;
      }
      const Flag* f = nullptr;
      if (a.starts_with("--") && a.find('=') == std::string::npos) {
        f = cmd->flags_.Lookup(std::string_view(a).substr(2));
      } else if (!a.starts_with("--") && a.size() == 2) {
        f = cmd->flags_.ShorthandLookup(std::string_view(a).substr(1));
      }
      // Unknown flags, "--name=value" and "-abc" clusters are taken to have no separate value.
      if (f != nullptr && !f->IsBool()) ++i;
    }
    if (word == rest.size()) break;
    Command* next = cmd->Find(rest[word]);
    // A word that names no child stops the search and stays for Run as an argument.
    if (next == nullptr) break;
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(word));
    cmd = next;
  }
  return {cmd, std::move(rest)};
}

Error Command::ParseFlags(const Arguments& args, Arguments& positional) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        args.end());
      break;
    }
    if (a.size() < 2 || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    if (a.starts_with("--")) {
      std::string_view body = std::string_view(a).substr(2);
      size_t eq = body.find('=');
      std::string_view name = body.substr(0, eq);
      // Rejects "--=x" and names starting with three or more dashes.
      if (name.empty() || name.front() == '-') {
        return Error::New(fmt::format("bad flag syntax: {}", a));
      }
      Flag* f = flags_.Lookup(name);
      if (f == nullptr) return Error::New(fmt::format("unknown flag: --{}", name));
      Error err;
      if (eq != std::string_view::npos) {
        err = f->Set(body.substr(eq + 1));
      } else if (f->IsBool()) {
        err = f->Set("true");
      } else if (i + 1 < args.size()) {
        err = f->Set(args[++i]);
      } else {
        return Error::New(fmt::format("flag needs an argument: --{}", name));
      }
      if (err) return err;
      continue;
    }
    // One or more short names: "-abc" sets bools a, b, c; "-ovalue",
    // "-o=value" and "-o value" give o a value.
    std::string_view shorts = std::string_view(a).substr(1);
    for (size_t j = 0; j < shorts.size(); ++j) {
      std::string_view c = shorts.substr(j, 1);
      Flag* f = flags_.ShorthandLookup(c);
      if (f == nullptr) {
        return Error::New(fmt::format("unknown shorthand flag: '{}' in {}", c, a));
      }
      Error err;
      bool done = true;
      // In a cluster, a '=' or a non-bool flag takes the rest of the word as its value and ends
      // the cluster: "-vo5" sets the bool v to true and o to "5".
      if (j + 1 < shorts.size() && shorts[j + 1] == '=') {
        err = f->Set(shorts.substr(j + 2));
      } else if (f->IsBool()) {
        err = f->Set("true");
        done = false;
      } else if (j + 1 < shorts.size()) {
        err = f->Set(shorts.substr(j + 1));
      } else if (i + 1 < args.size()) {
        err = f->Set(args[++i]);
      } else {
        return Error::New(fmt::format("flag needs an argument: '{}' in {}", c, a));
      }
      if (err) return err;
      if (done) break;
    }
  }
  return {};
}

Error Command::Run(const Arguments& args) {
  Arguments positional;
  if (Error err = ParseFlags(args, positional)) return err;
  // Help wins over version and over running the command, and is checked before the argument rules.
  if (const Flag* help = flags_.Lookup("help"); help != nullptr && help->ValueString() == "true") {
    GetHelpFunc()(*this, positional);
    return {};
  }
  if (parent_ == nullptr && !Version.empty() && version_flag_) {
    OutOrStdout() << RenderTemplate(VersionTemplate(), *this);
    return {};
  }
  if (!Runnable()) {
    // A command without a handler rejects an unknown word as a subcommand when it has children,
    // and otherwise shows help.
    if (!positional.empty() && !children_.empty()) return UnknownCommand(*this, positional.front());
    GetHelpFunc()(*this, positional);
    return {};
  }
  // Initializers run before Args and the exclusive-group checks, so they have run even when those
  // checks then fail.
  for (const auto& init : Root().initializers_) init();
  if (Args) {
    if (Error err = Args(*this, positional)) return err;
  }
  for (const auto& group : exclusive_groups_) {
    std::vector<std::string> given;
    for (const auto& name : group) {
      // Only flags given on the command line count, so defaults never conflict.
      if (flags_.Changed(name)) given.push_back("--" + name);
    }
    if (given.size() > 1) {
      return Error::New(fmt::format("flags {} cannot be used together", fmt::join(given, ", ")));
    }
  }
  return RunE(*this, positional);
}

Error Command::Execute(const cli::Arguments& args) {
  Command& root = Root();
  // Preparing from the root lets Execute work when called on any command of the tree.
  root.PrepareTree();
  auto [cmd, rest] = root.FindCommand(args);
  Error err = cmd->Run(rest);
  if (err) {
    cmd->ErrOrStderr() << "Error: " << err.Text() << "\n";
    // Usage follows the error unless either the failing command or the root sets SilenceUsage.
    if (!cmd->SilenceUsage && !root.SilenceUsage) cmd->ErrOrStderr() << cmd->UsageString();
  }
  return err;
}

}  // namespace velkor::platform::cli
