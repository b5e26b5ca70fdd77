/*
 * Runs the secret commands over a SecretService that each handler builds anew through the di
 * bootstrap. set fills in a missing access or secret key by prompting on the injected terminal,
 * get prints only a notice unless --show is given and both input and output are terminals, list
 * prints the stored names, and rm deletes one. Each handler sets SilenceUsage, so its errors are
 * printed without the usage text.
 */
#include "cmd/secret_cmd.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <iostream>

#include "platform/quote.hpp"
#include "transfer/application/commands/secret.hpp"
#include "transfer/application/di/bootstrap.hpp"

namespace velkor::cmd {

using platform::cli::Arguments;
using platform::cli::Command;

// Output counts as a terminal only when it is std::cout and stdout is a tty; any other stream,
// such as a test's buffer, counts as not a terminal.
secretTerminal realSecretTerminal() {
  return {std::make_shared<platform::term::AdapterImpl>(),
          [](std::ostream& out) { return &out == &std::cout && ::isatty(STDOUT_FILENO) == 1; }};
}

// Without a terminal the prompt is refused, naming the missing flag; a ReadPassword error is
// returned unchanged, and an empty answer is refused.
Result<std::string> promptSecret(platform::term::Adapter& terminal, const std::string& label) {
  if (!terminal.IsTerminal()) {
    return Fail(Error::New(
        fmt::format("{} must be provided via flag when not running interactively", label)));
  }
  Result<std::string> value = terminal.ReadPassword(label);
  if (!value) return value;
  if (value->empty()) return Fail(Error::New(fmt::format("{} cannot be empty", label)));
  return value;
}

Error runSecretSet(Command& cmd, const Arguments& args, const secretOptions& opts,
                   const secretTerminal& term) {
  cmd.SilenceUsage = true;
  // args.at(0) relies on the ExactArgs(1) rule set on this command in the tree.
  const std::string& name = args.at(0);
  // Both prompts come before the keyring opens, so a refused answer stores
  // nothing.
  ports::Secret secret{opts.AccessKey, opts.SecretKey, opts.SessionToken};
  // The session token is never prompted for; it stays empty unless --session-token was given.
  if (secret.AccessKey.empty()) {
    Result<std::string> v = promptSecret(*term.Input, "Access key: ");
    if (!v) return v.error();
    secret.AccessKey = *v;
  }
  if (secret.SecretKey.empty()) {
    Result<std::string> v = promptSecret(*term.Input, "Secret key: ");
    if (!v) return v.error();
    secret.SecretKey = *v;
  }
  Result<std::shared_ptr<commands::SecretService>> service = di::NewSecretService();
  if (!service) return service.error();
  if (Error err = (*service)->Set(name, secret)) return err;
  cmd.OutOrStdout() << fmt::format("✓ stored {}\n", Quote(name));
  return {};
}

Error runSecretGet(Command& cmd, const Arguments& args, const secretOptions& opts,
                   const secretTerminal& term) {
  cmd.SilenceUsage = true;
  const std::string& name = args.at(0);
  Result<std::shared_ptr<commands::SecretService>> service = di::NewSecretService();
  if (!service) return service.error();
  // A name that cannot be read fails the command even without --show.
  Result<ports::Secret> secret = (*service)->Get(name);
  if (!secret) return secret.error();
  std::ostream& out = cmd.OutOrStdout();
  if (!opts.Show) {
    out << fmt::format("{} (stored; use --show to reveal)\n", name);
    return {};
  }
  // Values go only to a terminal someone is sitting at: a redirected output
  // would leave them in a file or a pipe.
  if (!term.Input->IsTerminal() || !term.OutputIsTerminal(out)) {
    return Error::New("--show refuses to print secrets to a non-terminal");
  }
  out << fmt::format("Name:       {}\n", name);
  out << fmt::format("Access key: {}\n", secret->AccessKey);
  out << fmt::format("Secret key: {}\n", secret->SecretKey);
  // The token line is printed only when a token was stored.
  if (!secret->SessionToken.empty()) out << fmt::format("Token:      {}\n", secret->SessionToken);
  return {};
}

Error runSecretList(Command& cmd, const Arguments&) {
  cmd.SilenceUsage = true;
  Result<std::shared_ptr<commands::SecretService>> service = di::NewSecretService();
  if (!service) return service.error();
  Result<std::vector<std::string>> names = (*service)->List();
  if (!names) return names.error();
  std::ostream& out = cmd.OutOrStdout();
  if (names->empty()) {
    out << "No secrets.\n";
    return {};
  }
  // Names are printed one per line, in the order the service returns them.
  for (const std::string& n : *names) out << n << '\n';
  return {};
}

Error runSecretRm(Command& cmd, const Arguments& args) {
  cmd.SilenceUsage = true;
  const std::string& name = args.at(0);
  Result<std::shared_ptr<commands::SecretService>> service = di::NewSecretService();
  if (!service) return service.error();
  if (Error err = (*service)->Delete(name)) return err;
  cmd.OutOrStdout() << fmt::format("✓ removed {}\n", Quote(name));
  return {};
}

// --show exists only on get; set's three flags are its only way to skip the prompts.
void registerSecretFlags(Command& set, Command& get, secretOptions& o) {
  set.Flags().StringVar(&o.AccessKey, "access-key", "", "",
                        "S3 access key (prompted when omitted)");
  set.Flags().StringVar(&o.SecretKey, "secret-key", "", "",
                        "S3 secret key (prompted when omitted)");
  set.Flags().StringVar(&o.SessionToken, "session-token", "", "", "Optional S3 session token");
  get.Flags().BoolVar(&o.Show, "show", "", false, "Reveal the secret values (requires a terminal)");
}

}  // namespace velkor::cmd
