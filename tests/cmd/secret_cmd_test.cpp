// The secret commands run through the command tree over the real file
// keyring in a private application home (no session bus is reachable), with
// a scripted terminal in place of the real one.
#include "cmd/secret_cmd.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/root.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "transfer/infra/secrets/store.hpp"

namespace velkor::cmd {
namespace {

namespace fs = std::filesystem;
using platform::cli::Arguments;
using velkor::testing::ScopedEnv;

// Answers prompts from a script and records what it was asked.
class scriptedTerminal : public platform::term::Adapter {
 public:
  // Counts each query, so a test can show that a command given both keys by flag never asks
  // whether input is a terminal.
  bool IsTerminal() override {
    ++queries;
    return terminal;
  }
  // Records every prompt in order, then hands out the next scripted answer. When the script runs
  // out, it returns the same read error a closed standard input gives, and
  // PromptFailuresStoreNothing expects that text.
  Result<std::string> ReadPassword(const std::string& prompt) override {
    prompts.push_back(prompt);
    if (answers.empty()) return Fail(Error::New("read /dev/stdin: input/output error"));
    std::string a = answers.front();
    answers.pop_front();
    return a;
  }

  // Whether input claims to be a terminal.
  bool terminal = false;
  // Answers are used front first, one for each ReadPassword call.
  std::deque<std::string> answers;
  std::vector<std::string> prompts;
  int queries = 0;
};

// Each test gets its own temporary folder. The environment members point HOME and the application
// home into it, supply the keyring password, name a bus socket that does not exist there, and
// unset DISPLAY.
class SecretCmdTest : public ::testing::Test {
 protected:
  struct Run {
    std::string out, err;
    Error error;
  };
  // Builds a new CommandTree for every call, so no flag state carries over between runs, and
  // captures both output streams.
  Run Execute(const Arguments& args) {
    CommandTree tree;
    // The lambda reads output_is_terminal when it is called, so a test can change that member
    // between runs without building anything.
    tree.secretTerm = {terminal, [this](std::ostream&) { return output_is_terminal; }};
    std::ostringstream out, err;
    tree.rootCmd.SetOut(&out);
    tree.rootCmd.SetErr(&err);
    Error e = tree.Execute(args);
    return {out.str(), err.str(), e};
  }
  // The keyring as another process would read it.
  Result<ports::Secret> Stored(const std::string& name) {
    // Opens a second store with the file backend and the same password the environment gives the
    // command, the way a separate process would.
    auto store = secrets::newStore((tmp_.path() / "apphome").string(), {"file"},
                                   [](const std::string&) { return Result<std::string>("pw"); });
    if (!store) return Fail(store.error());
    return (*store)->Get(name);
  }
  // Whether the keyring's secrets folder exists, used as the sign that the keyring was ever
  // opened.
  bool KeyringOpened() const { return fs::exists(tmp_.path() / "apphome" / "secrets"); }

  velkor::testing::TempDir tmp_;
  // Members are set up in declaration order, so tmp_ must come before the environment members that
  // use its path.
  ScopedEnv home_{"HOME", tmp_.str()};
  ScopedEnv app_home_{"VELKOR_HOME", (tmp_.path() / "apphome").string()};
  ScopedEnv password_{"VELKOR_KEYRING_PASSWORD", "pw"};
  ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + tmp_.str() + "/no-bus"};
  ScopedEnv display_{"DISPLAY", std::nullopt};
  // The pointer is shared with each tree, so prompts and counts are still readable after Execute
  // returns.
  std::shared_ptr<scriptedTerminal> terminal = std::make_shared<scriptedTerminal>();
  bool output_is_terminal = true;
};

TEST_F(SecretCmdTest, FlagsStoreWithoutTheTerminalAndValuesStayHidden) {
  Run set =
      Execute({"secret", "set", "prod", "--access-key", " AK1 ", "--secret-key", "SK-secret-1"});
  ASSERT_FALSE(set.error) << set.error.Text();
  EXPECT_EQ(set.out, "✓ stored \"prod\"\n");
  // With both keys given as flags, the terminal is never even queried.
  EXPECT_EQ(terminal->queries, 0);
  EXPECT_TRUE(terminal->prompts.empty());
  Result<ports::Secret> stored = Stored("prod");
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_EQ(stored->AccessKey, " AK1 ");  // blanks are part of the value
  EXPECT_EQ(stored->SecretKey, "SK-secret-1");
  EXPECT_EQ(stored->SessionToken, "");

  ASSERT_FALSE(Execute({"secret", "set", "temp", "--access-key", "AK2", "--secret-key", "SK2",
                        "--session-token", "TOK2"})
                   .error);

  Run get = Execute({"secret", "get", "prod"});
  ASSERT_FALSE(get.error) << get.error.Text();
  // Without --show, only the name is printed.
  EXPECT_EQ(get.out, "prod (stored; use --show to reveal)\n");

  // --show needs input to be a terminal; output already reports a terminal by default.
  terminal->terminal = true;
  Run show = Execute({"secret", "get", "prod", "--show"});
  ASSERT_FALSE(show.error) << show.error.Text();
  // The two spaces after "Access key:" are the label's own space plus the leading blank stored in
  // the value.
  EXPECT_EQ(show.out, "Name:       prod\nAccess key:  AK1 \nSecret key: SK-secret-1\n");
  Run token = Execute({"secret", "get", "temp", "--show"});
  ASSERT_FALSE(token.error) << token.error.Text();
  // The Token line appears only for a secret that has a session token; prod has none.
  EXPECT_EQ(token.out, "Name:       temp\nAccess key: AK2\nSecret key: SK2\nToken:      TOK2\n");

  Run list = Execute({"secret", "list"});
  ASSERT_FALSE(list.error) << list.error.Text();
  EXPECT_EQ(list.out.find("SK"), std::string::npos);
  // The listing order is not fixed, so either order passes.
  EXPECT_TRUE(list.out == "prod\ntemp\n" || list.out == "temp\nprod\n") << list.out;

  for (const char* name : {"prod", "temp"}) {
    Run rm = Execute({"secret", "rm", name});
    ASSERT_FALSE(rm.error) << rm.error.Text();
    EXPECT_EQ(rm.out, "✓ removed \"" + std::string(name) + "\"\n");
  }
  EXPECT_EQ(Execute({"secret", "list"}).out, "No secrets.\n");
}

TEST_F(SecretCmdTest, PromptsAskForMissingKeysAndKeepAnswersAsTyped) {
  terminal->terminal = true;
  // The first answer goes to the access key prompt and the second to the secret key prompt, in
  // that order.
  terminal->answers = {" typed-ak", "typed-sk "};
  Run r = Execute({"secret", "set", "dev"});
  ASSERT_FALSE(r.error) << r.error.Text();
  EXPECT_EQ(terminal->prompts, (std::vector<std::string>{"Access key: ", "Secret key: "}));
  EXPECT_EQ(r.out, "✓ stored \"dev\"\n");
  EXPECT_EQ(r.err, "");
  Result<ports::Secret> stored = Stored("dev");
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_EQ(stored->AccessKey, " typed-ak");
  EXPECT_EQ(stored->SecretKey, "typed-sk ");

  // Only the key left out is asked for.
  terminal->prompts.clear();
  // With the access key given as a flag, one answer is enough.
  terminal->answers = {"sk-only"};
  ASSERT_FALSE(Execute({"secret", "set", "dev2", "--access-key", "ak"}).error);
  EXPECT_EQ(terminal->prompts, (std::vector<std::string>{"Secret key: "}));
}

TEST_F(SecretCmdTest, PromptFailuresStoreNothing) {
  struct Case {
    bool terminal;
    std::deque<std::string> answers;
    Arguments flags;
    std::string error;
  };
  // Each message has two spaces after the colon: the prompt text "Access key: " is followed by "
  // must…" or " cannot…". The last case gives one answer, so the second read gets the scripted
  // read error.
  const std::vector<Case> cases = {
      {false, {}, {}, "Access key:  must be provided via flag when not running interactively"},
      {false,
       {},
       {"--access-key", "ak"},
       "Secret key:  must be provided via flag when not running interactively"},
      {true, {""}, {}, "Access key:  cannot be empty"},
      {true, {"ak", ""}, {}, "Secret key:  cannot be empty"},
      {true, {"ak"}, {}, "read /dev/stdin: input/output error"},
  };
  for (const Case& c : cases) {
    terminal->terminal = c.terminal;
    terminal->answers = c.answers;
    Arguments args = {"secret", "set", "x"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Run r = Execute(args);
    EXPECT_EQ(r.error.Text(), c.error);
    // A failing command prints the error with an "Error: " prefix on the error stream and writes
    // nothing to standard output.
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
    EXPECT_EQ(r.out, "");
  }
  // The keyring was never opened.
  EXPECT_FALSE(KeyringOpened());
}

// A secret is stored first, so the not-found rows fail on their name and not on an empty keyring.
TEST_F(SecretCmdTest, ErrorsNameTheSecretAndRevealNothing) {
  ASSERT_FALSE(
      Execute({"secret", "set", "prod", "--access-key", "AK", "--secret-key", "SK-hidden"}).error);
  struct Case {
    bool input_tty, output_tty;
    Arguments args;
    std::string error;
  };
  // --show is refused if either input or output is not a terminal. Names containing "/" or a space
  // fail the name pattern for both rm and set.
  const std::vector<Case> cases = {
      {false,
       true,
       {"secret", "get", "prod", "--show"},
       "--show refuses to print secrets to a non-terminal"},
      {true,
       false,
       {"secret", "get", "prod", "--show"},
       "--show refuses to print secrets to a non-terminal"},
      {true, true, {"secret", "get", "nope"}, "no secret named \"nope\""},
      {true, true, {"secret", "rm", "nope"}, "no secret named \"nope\""},
      {true, true, {"secret", "rm", "a/b"}, "secret name must match [A-Za-z0-9._-]+"},
      {true,
       true,
       {"secret", "set", "a b", "--access-key", "a", "--secret-key", "b"},
       "secret name must match [A-Za-z0-9._-]+"},
  };
  for (const Case& c : cases) {
    terminal->terminal = c.input_tty;
    // Output terminal state is set per case, through the lambda wired in Execute.
    output_is_terminal = c.output_tty;
    Run r = Execute(c.args);
    EXPECT_EQ(r.error.Text(), c.error);
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace velkor::cmd
