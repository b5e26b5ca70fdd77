/*
 * Tests the CLI command tree by running Execute on argument lists against a Tree fixture. Tree has
 * a root app with a persistent --lang flag, a group grp holding leaf and other, and a top-level
 * tool. Every handler is a Recorder that logs its label and keeps the positional arguments. Each
 * test checks which handler ran, the bound flag values, the returned error text, and the help,
 * usage or version text captured in the out and err streams. Table cases build a fresh Tree each
 * time, since flag targets and the call log keep their values between runs.
 */
#include "platform/cli/command.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace velkor::platform::cli {
namespace {

// A small tree: app (persistent --lang) with a group "grp" holding "leaf"
// and "other", and a leaf "tool" directly under the root.
struct Tree {
  // Recorder captures this and AddCommand is given the addresses of these members, so a Tree is
  // used where it was built.
  Command app, grp, leaf, other, tool;
  std::string lang, name;
  bool force = false, quiet = false;
  std::vector<std::string> items;
  // Labels of the handlers and initializers that ran, in the order they ran.
  std::vector<std::string> calls;  // what ran, in order
  // Positional arguments passed to the last handler that ran.
  Arguments got;
  std::ostringstream out, err;

  Tree() {
    app.Use = "app";
    app.Short = "The app";
    app.SetOut(&out);
    app.SetErr(&err);
    // Arguments are target, long name, shorthand (empty means none), default and usage; "en-US"
    // shows as the default in help.
    app.PersistentFlags().StringVar(&lang, "lang", "", "en-US", "Language");
    grp.Use = "grp";
    grp.Short = "A group";
    leaf.Use = "leaf <item>";
    leaf.Short = "A leaf";
    leaf.Flags().StringVar(&name, "name", "n", "", "A name");
    leaf.Flags().BoolVar(&force, "force", "F", false, "Force it");
    leaf.Flags().BoolVar(&quiet, "quiet", "q", false, "Say less");
    // Each --item appends one value as given, without splitting on commas ("a,b" stays one item).
    leaf.Flags().StringArrayVar(&items, "item", "", {}, "An item");
    leaf.RunE = Recorder("leaf");
    other.Use = "other";
    other.Short = "Another leaf";
    other.RunE = Recorder("other");
    tool.Use = "tool";
    tool.Short = "A tool";
    tool.RunE = Recorder("tool");
    // Adding tool before grp and other before leaf does not set the help order; help lists
    // sub-commands sorted by name.
    app.AddCommand(&tool);
    app.AddCommand(&grp);
    grp.AddCommand(&other);
    grp.AddCommand(&leaf);
  }

  RunFunc Recorder(std::string label) {
    return [this, label](Command&, const Arguments& args) -> Error {
      calls.push_back(label);
      got = args;
      return {};
    };
  }

  Error Run(const Arguments& args) { return app.Execute(args); }
};

TEST(CliCommandTest, FindsCommandsAndParsesGnuFlagsAnywhere) {
  struct Case {
    Arguments args;
    Arguments positional;
    std::string name;
    bool force, quiet;
    std::vector<std::string> items;
    std::string lang;
  } cases[] = {
      {{"grp", "leaf", "a", "--name", "x"}, {"a"}, "x", false, false, {}, "en-US"},
      {{"--lang", "ua-UA", "grp", "leaf", "--name=y", "b"}, {"b"}, "y", false, false, {}, "ua-UA"},
      {{"grp", "--lang=de", "leaf", "-nz", "-Fq"}, {}, "z", true, true, {}, "de"},
      {{"grp", "leaf", "-n", "w", "--force=false", "--quiet"}, {}, "w", false, true, {}, "en-US"},
      {{"grp", "leaf", "-n=v", "--item", "a,b", "--item", "c"},
       {},
       "v",
       false,
       false,
       {"a,b", "c"},
       "en-US"},
      {{"grp", "leaf", "--", "--name", "-F", "-"},
       {"--name", "-F", "-"},
       "",
       false,
       false,
       {},
       "en-US"},
  };
  // E.g. "-nz" gives name "z" from a shorthand with an attached value, "-Fq" sets two booleans at
  // once, "--force=false" sets one explicitly, and "--" ends flag parsing so "--name", "-F" and
  // "-" stay positional.
  for (const Case& c : cases) {
    Tree t;
    ASSERT_FALSE(t.Run(c.args)) << t.err.str();
    EXPECT_EQ(t.calls, std::vector<std::string>{"leaf"});
    EXPECT_EQ(t.got, c.positional);
    EXPECT_EQ(t.name, c.name);
    EXPECT_EQ(t.force, c.force);
    EXPECT_EQ(t.quiet, c.quiet);
    EXPECT_EQ(t.items, c.items);
    EXPECT_EQ(t.lang, c.lang);
    // A persistent flag given anywhere shows as given from the leaf.
    EXPECT_EQ(t.leaf.Flags().Changed("lang"), c.lang != "en-US");
    EXPECT_EQ(t.leaf.LookupFlag("lang"), t.app.PersistentFlags().Lookup("lang"));
  }
}

TEST(CliCommandTest, ErrorsArePrintedWithUsageAndReturned) {
  struct Case {
    Arguments args;
    std::string error;
  } cases[] = {
      {{"grp", "leaf", "--bogus"}, "unknown flag: --bogus"},
      {{"grp", "leaf", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"grp", "leaf", "-Fx"}, "unknown shorthand flag: 'x' in -Fx"},
      {{"grp", "leaf", "--name"}, "flag needs an argument: --name"},
      {{"grp", "leaf", "-n"}, "flag needs an argument: 'n' in -n"},
      {{"grp", "leaf", "--force=maybe"},
       "invalid argument \"maybe\" for \"-F, --force\" flag: invalid syntax"},
      {{"nope"}, "unknown command \"nope\" for \"app\""},
      {{"grp", "nope"}, "unknown command \"nope\" for \"app grp\""},
  };
  // E.g. "-Fx" accepts F then stops at x, and the message names both x and the whole group "-Fx";
  // "--force=maybe" is not a boolean.
  for (const Case& c : cases) {
    Tree t;
    Error err = t.Run(c.args);
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_TRUE(t.calls.empty());
    EXPECT_TRUE(t.out.str().empty());
    // The error goes to err as "Error: <text>" followed by the usage text, and nothing goes to
    // out.
    EXPECT_TRUE(t.err.str().starts_with("Error: " + c.error + "\nUsage:\n")) << t.err.str();
  }
}

TEST(CliCommandTest, ArgumentRulesRunAfterInitializersAndBeforeTheHandler) {
  Tree t;
  std::string lang_seen;
  // The initializer sees "ua-UA" although --lang comes after the positional word, so flags are
  // parsed before initializers run.
  t.app.AddInitializer([&] {
    t.calls.push_back("init");
    lang_seen = t.lang;
  });
  t.leaf.Args = [&](Command& cmd, const Arguments& args) -> Error {
    t.calls.push_back("args");
    // ExactArgs(1) builds a rule; with no words it fails as "accepts 1 arg(s), received 0", after
    // the initializer and before the handler.
    return ExactArgs(1)(cmd, args);
  };
  ASSERT_FALSE(t.Run({"grp", "leaf", "a", "--lang", "ua-UA"}));
  EXPECT_EQ(t.calls, (std::vector<std::string>{"init", "args", "leaf"}));
  EXPECT_EQ(lang_seen, "ua-UA");

  t.calls.clear();
  EXPECT_EQ(t.Run({"grp", "leaf"}).Text(), "accepts 1 arg(s), received 0");
  EXPECT_EQ(t.calls, (std::vector<std::string>{"init", "args"}));

  // Help pages run no initializer and no handler.
  t.calls.clear();
  // Both --help and a group run alone show a help page without calling the initializer or any
  // handler.
  ASSERT_FALSE(t.Run({"grp", "leaf", "--help"}));
  ASSERT_FALSE(t.Run({"grp"}));
  EXPECT_TRUE(t.calls.empty());

  t.other.Args = NoArgs;
  // With NoArgs, an extra word on a leaf is reported as an unknown sub-command of that leaf.
  EXPECT_EQ(t.Run({"grp", "other", "x"}).Text(), "unknown command \"x\" for \"app grp other\"");
  // Without a rule a leaf ignores extra words.
  t.calls.clear();
  ASSERT_FALSE(t.Run({"tool", "x", "y"}));
  // The initializer still runs for tool; with no Args rule, both extra words reach the handler.
  EXPECT_EQ(t.calls, (std::vector<std::string>{"init", "tool"}));
  EXPECT_EQ(t.got, (Arguments{"x", "y"}));
}

TEST(CliCommandTest, MutuallyExclusiveFlagsFailBeforeTheHandler) {
  {
    Tree t;
    t.leaf.MarkFlagsMutuallyExclusive({"force", "quiet", "name"});
    Error err = t.Run({"grp", "leaf", "-q", "--name", "x", "--force"});
    // The flags are named in the order given to MarkFlagsMutuallyExclusive, not the order on the
    // command line.
    EXPECT_EQ(err.Text(), "flags --force, --quiet, --name cannot be used together");
    EXPECT_TRUE(t.calls.empty());
  }
  {
    Tree t;
    t.leaf.MarkFlagsMutuallyExclusive({"force", "quiet"});
    // Only quiet of the exclusive pair is set; name is outside the group, so the handler runs.
    ASSERT_FALSE(t.Run({"grp", "leaf", "--quiet", "--name", "x"}));
    EXPECT_EQ(t.calls, (std::vector<std::string>{"leaf"}));
  }
}

TEST(CliCommandTest, HelpPagesFollowTheLayout) {
  Tree t;
  t.leaf.Long = "A leaf, at length.";
  t.leaf.Example = "  app grp leaf a";
  ASSERT_FALSE(t.Run({"grp", "leaf", "-h"}));
  // Long replaces Short at the top; flags are sorted by long name with -h added, and Global Flags
  // shows the inherited --lang with its default.
  EXPECT_EQ(t.out.str(),
            "A leaf, at length.\n"
            "\n"
            "Usage:\n"
            "  app grp leaf <item> [flags]\n"
            "\n"
            "Examples:\n"
            "  app grp leaf a\n"
            "\n"
            "Flags:\n"
            "  -F, --force              Force it\n"
            "  -h, --help               help for leaf\n"
            "      --item stringArray   An item\n"
            "  -n, --name string        A name\n"
            "  -q, --quiet              Say less\n"
            "\n"
            "Global Flags:\n"
            "      --lang string   Language (default \"en-US\")\n");

  // A group without a handler shows its help, with the sub-commands sorted
  // by name; the root lists the built-in help command as well.
  t.out.str("");
  // grp has no Long, so its Short heads the page; leaf comes before other because of the name
  // sort.
  ASSERT_FALSE(t.Run({"grp"}));
  EXPECT_EQ(t.out.str(),
            "A group\n"
            "\n"
            "Usage:\n"
            "  app grp [command]\n"
            "\n"
            "Available Commands:\n"
            "  leaf        A leaf\n"
            "  other       Another leaf\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for grp\n"
            "\n"
            "Global Flags:\n"
            "      --lang string   Language (default \"en-US\")\n"
            "\n"
            "Use \"app grp [command] --help\" for more information about a command.\n");

  t.out.str("");
  // Running the root with no words prints its help, which also lists the built-in help command.
  ASSERT_FALSE(t.Run({}));
  EXPECT_NE(t.out.str().find("Available Commands:\n"
                             "  grp         A group\n"
                             "  help        Help about any command\n"
                             "  tool        A tool\n"),
            std::string::npos)
      << t.out.str();
}

TEST(CliCommandTest, TemplatesAndHelpFunctionsAreInherited) {
  Tree t;
  t.app.SetUsageTemplate(UsageTemplate{.Usage = "U:",
                                       .Examples = "E:",
                                       .AvailableCommands = "C:",
                                       .Flags = "F:",
                                       .GlobalFlags = "G:",
                                       .MoreInfo = "More: {{.CommandPath}}"});
  // grp has no template of its own and uses the root's headings; MoreInfo expands {{.CommandPath}}
  // to "app grp".
  ASSERT_FALSE(t.Run({"grp", "--help"}));
  EXPECT_TRUE(t.out.str().starts_with("A group\n\nU:\n  app grp [command]\n\nC:\n"));
  EXPECT_NE(t.out.str().find("\n\nF:\n"), std::string::npos);
  EXPECT_NE(t.out.str().find("\n\nG:\n"), std::string::npos);
  EXPECT_TRUE(t.out.str().ends_with("\n\nMore: app grp\n"));

  // A replaced help function serves --help, the help command and groups run
  // alone, for every command that has none of its own.
  std::vector<std::string> shown;
  HelpFunc previous = t.app.GetHelpFunc();
  // The wrapper records each command it serves and then calls the saved previous function, so the
  // normal page is still written.
  t.app.SetHelpFunc([&](Command& c, const Arguments& args) {
    shown.push_back(c.CommandPath());
    previous(c, args);
  });
  t.out.str("");
  ASSERT_FALSE(t.Run({"help", "grp", "leaf"}));
  ASSERT_FALSE(t.Run({"grp"}));
  ASSERT_FALSE(t.Run({"tool", "--help"}));
  // All three routes reach the root's function because none of these commands has its own.
  EXPECT_EQ(shown, (std::vector<std::string>{"app grp leaf", "app grp", "app tool"}));
  EXPECT_TRUE(t.out.str().starts_with("A leaf\n\nU:\n  app grp leaf <item> [flags]\n"));

  t.out.str("");
  ASSERT_FALSE(t.Run({"help", "nope"}));
  // An unknown help topic prints a message and then the root's usage under the custom template.
  EXPECT_TRUE(t.out.str().starts_with("Unknown help topic \"nope\"\nU:\n")) << t.out.str();
}

TEST(CliCommandTest, VersionFlagPrintsTheTemplate) {
  Tree t;  // no version text: no --version flag
  EXPECT_EQ(t.Run({"--version"}).Text(), "unknown flag: --version");

  Tree u;
  // Setting Version adds --version and -v on the root.
  u.app.Version = "1.2.3 (linux/amd64)";
  ASSERT_FALSE(u.Run({"--version"}));
  ASSERT_FALSE(u.Run({"-v"}));
  // {{.Name}} and {{.Version}} are filled in; the unknown {{.Other}} is left as literal text.
  u.app.SetVersionTemplate("{{.Name}} {{.Version}} {{.Other}}\n");
  ASSERT_FALSE(u.Run({"--version"}));
  EXPECT_EQ(u.out.str(),
            "app version 1.2.3 (linux/amd64)\n"
            "app version 1.2.3 (linux/amd64)\n"
            "app 1.2.3 (linux/amd64) {{.Other}}\n");
  EXPECT_NE(u.app.HelpString().find("  -v, --version       version for app"), std::string::npos)
      << u.app.HelpString();
  // The version flag lives only on the root, so a sub-command rejects it.
  EXPECT_EQ(u.Run({"grp", "leaf", "--version"}).Text(), "unknown flag: --version");
}

TEST(CliCommandTest, SilencedUsageLeavesOnlyTheErrorLine) {
  Tree t;
  t.tool.RunE = [](Command& cmd, const Arguments&) -> Error {
    // The handler sets SilenceUsage on itself at run time, which drops the usage block from the
    // error output.
    cmd.SilenceUsage = true;
    return Error::New("boom");
  };
  EXPECT_EQ(t.Run({"tool"}).Text(), "boom");
  EXPECT_EQ(t.err.str(), "Error: boom\n");

  Tree u;
  u.tool.RunE = [](Command&, const Arguments&) { return Error::New("boom"); };
  EXPECT_EQ(u.Run({"tool"}).Text(), "boom");
  EXPECT_EQ(u.err.str(),
            "Error: boom\n"
            "Usage:\n"
            "  app tool [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for tool\n"
            "\n"
            "Global Flags:\n"
            "      --lang string   Language (default \"en-US\")\n");
}

}  // namespace
}  // namespace velkor::platform::cli
