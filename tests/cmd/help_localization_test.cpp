#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cmd/root.hpp"

namespace velkor::cmd {
namespace {

using platform::cli::Arguments;

// The help page the tree prints for `args`.
std::string Help(const Arguments& args) {
  std::ostringstream out, err;
  CommandTree tree;
  tree.rootCmd.SetOut(&out);
  tree.rootCmd.SetErr(&err);
  Error e = tree.Execute(args);
  EXPECT_FALSE(e) << e.Text();
  return out.str();
}

bool Has(const std::string& page, const std::string& text) {
  return page.find(text) != std::string::npos;
}

TEST(HelpLocalisationTest, EnglishPagesUseTheEnglishCatalog) {
  std::string root = Help({"--help"});
  EXPECT_TRUE(
      root.starts_with("Data sync between S3-compatible storage and local paths\n\n"
                       "Usage:\n  velkor [command]\n\nAvailable Commands:\n"))
      << root;
  EXPECT_TRUE(Has(root, "\n  version     Print the Velkor Sync version\n")) << root;
  EXPECT_TRUE(root.ends_with(
      "\n\nUse \"velkor [command] --help\" for more information about a command.\n"));

  std::string sync = Help({"sync", "--help"});
  EXPECT_TRUE(Has(sync, "      --parallel int   "));
  EXPECT_TRUE(Has(sync, "Number of parallel workers (default 4)\n")) << sync;
  EXPECT_FALSE(Has(sync, "parallel sync workers"));
  EXPECT_TRUE(Has(sync, "Examples:\n\n  # Copy local folder to S3\n"));
  EXPECT_TRUE(Has(sync, "  -f, --config string "));
  // A leaf has no line pointing at sub-commands.
  EXPECT_FALSE(Has(sync, "for more information"));

  std::string plan = Help({"help", "plan"});
  EXPECT_TRUE(
      plan.ends_with("\n\nUse \"velkor plan [command] --help\" for more information "
                     "about a command.\n"))
      << plan;

  // An unknown tag gives English, silently.
  EXPECT_EQ(Help({"--help", "--lang", "de"}), root);
}

TEST(HelpLocalisationTest, UkrainianPagesTranslateTheCatalogTextsOnly) {
  std::string root = Help({"--help", "--lang", "ua-UA"});
  for (const char* text : {"Використання:", "Доступні команди:", "Прапорці:",
                           "Синхронізація даних між S3-сумісними сховищами та локальними шляхами\n",
                           "Використовуйте \"velkor [команда] --help\""}) {
    EXPECT_TRUE(Has(root, text)) << text << "\n" << root;
  }
  EXPECT_FALSE(Has(root, "Usage:"));

  // The schedule group has no catalog texts: Ukrainian headings from the
  // root's layout around its English descriptions.
  std::string schedule = Help({"schedule", "--help", "--lang", "ua-UA"});
  EXPECT_TRUE(
      schedule.starts_with("Manage recurring backups via the host OS scheduler\n\n"
                           "Використання:\n"))
      << schedule;
  EXPECT_TRUE(Has(schedule, "  install     Install a recurring backup job\n"));
  EXPECT_TRUE(Has(schedule, "Глобальні прапорці:"));

  EXPECT_TRUE(
      Help({"version", "--help", "--lang", "ua-UA"}).starts_with("Показати версію Velkor Sync"));
  // The help command and a group run alone are localised too.
  EXPECT_TRUE(Has(Help({"help", "--lang", "ua-UA", "plan"}), "Використання:"));
  EXPECT_TRUE(Has(Help({"plan", "--lang", "ua-UA"}), "Використання:"));
}

TEST(HelpLocalisationTest, RunsOnceAndOnlyAfterTheCommandLineParses) {
  std::ostringstream out, err;
  CommandTree tree;
  tree.rootCmd.SetOut(&out);
  tree.rootCmd.SetErr(&err);

  // A flag that does not parse is reported before localisation, in English.
  EXPECT_EQ(tree.Execute({"version", "--lang", "ua-UA", "--bogus"}).Text(),
            "unknown flag: --bogus");
  EXPECT_TRUE(Has(err.str(), "\nUsage:\n  velkor version [flags]\n")) << err.str();

  // The handler's initializer localises in the language of that run; later
  // runs keep it.
  EXPECT_TRUE(tree.Execute({"version", "--lang", "ua-UA"}));
  ASSERT_FALSE(tree.Execute({"plan", "--lang", "en-US"}));
  EXPECT_TRUE(Has(out.str(), "Використання:")) << out.str();
  EXPECT_EQ(tree.versionCmd.Short, "Показати версію Velkor Sync");
}

}  // namespace
}  // namespace velkor::cmd
