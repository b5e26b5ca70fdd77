// The secret commands: keep named S3 credentials in the operating system's
// keyring through the secret service. Values come from flags or from prompts
// that do not echo; they are printed only by "get --show" on a terminal.
// Texts are English only, and errors are reported without the usage text.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "platform/cli/command.hpp"
#include "platform/error.hpp"
#include "platform/term/term.hpp"

namespace velkor::cmd {

struct secretOptions {
  std::string AccessKey;
  std::string SecretKey;
  std::string SessionToken;
  bool Show = false;
};

// The terminal as the secret commands see it: standard input through the
// terminal adapter, and whether the command's output stream is a terminal.
struct secretTerminal {
  std::shared_ptr<platform::term::Adapter> Input;
  std::function<bool(std::ostream&)> OutputIsTerminal;
};

// The real terminal: the output counts as a terminal only when it is the
// process's standard output and that is a terminal.
secretTerminal realSecretTerminal();

// Reads a value without echo. Fails when standard input is not a terminal
// or the answer is empty; the value is kept exactly as typed.
Result<std::string> promptSecret(platform::term::Adapter& terminal, const std::string& label);

Error runSecretSet(platform::cli::Command& cmd, const platform::cli::Arguments& args,
                   const secretOptions& opts, const secretTerminal& term);
Error runSecretGet(platform::cli::Command& cmd, const platform::cli::Arguments& args,
                   const secretOptions& opts, const secretTerminal& term);
Error runSecretList(platform::cli::Command& cmd, const platform::cli::Arguments& args);
Error runSecretRm(platform::cli::Command& cmd, const platform::cli::Arguments& args);

// Registers the flags of "secret set" and "secret get" on `opts`.
void registerSecretFlags(platform::cli::Command& set, platform::cli::Command& get,
                         secretOptions& opts);

}  // namespace velkor::cmd
