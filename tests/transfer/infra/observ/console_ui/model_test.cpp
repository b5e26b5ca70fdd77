/*
 * Exercises the dashboard model through Update, View and Init. The first test sends key,
 * window-size, event and unrelated messages, and checks which return a quit command and how state
 * changes. The second sets the test-mode and size variables through ScopedEnv and checks when Init
 * returns a command that reports a size taken from the environment.
 */
#include "transfer/infra/observ/console_ui/model.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace velkor::console_ui {
namespace {

namespace tui = platform::tui;
using testing::ScopedEnv;

// A command quits when calling it yields a Msg holding a QuitMsg; an empty command never quits.
bool Quits(const tui::Cmd& cmd) {
  return cmd && std::any_cast<tui::QuitMsg>(&static_cast<const tui::Msg&>(cmd())) != nullptr;
}

TEST(DashboardModelTest, KeysSizesAndEvents) {
  auto model = newConsoleModel("ua-UA", "FS -> S3");
  for (const char* key : {"q", "ctrl+c"}) EXPECT_TRUE(Quits(model->Update(tui::KeyMsg{key})));
  // Only lower-case q and ctrl+c quit; the other keys return an empty command.
  for (const char* key : {"Q", "x", "esc"}) EXPECT_FALSE(model->Update(tui::KeyMsg{key}));

  EXPECT_FALSE(model->Update(tui::WindowSizeMsg{120, 40}));
  EXPECT_EQ(std::make_pair(model->width, model->height), std::make_pair(120, 40));
  EXPECT_EQ(model->views.upload.width, 118);

  EXPECT_FALSE(model->Update(uiEventMsg{"r1", {{"type", "plan_started"}, {"runID", "r1"}}}));
  EXPECT_EQ(model->views.status.status, "planning");
  EXPECT_FALSE(model->Update(std::string("something else")));
  // ua-UA selects the Ukrainian catalog, so the planning status is drawn in Ukrainian.
  EXPECT_NE(model->View().find("ПЛАНУВАННЯ"), std::string::npos);
  EXPECT_NE(model->View().find("FS -> S3"), std::string::npos);
}

TEST(DashboardModelTest, TestModeTakesTheFirstSizeFromTheEnvironment) {
  struct Case {
    const char* test_mode;
    const char* columns;
    const char* lines;
    bool sized;
  } cases[] = {
      {"1", "100", "30", true},     {"1", "100", "x", false},      {"1", "0", "30", false},
      {"true", "100", "30", false}, {nullptr, "100", "30", false},
  };
  // Only VELKOR_UI_TEST set to exactly "1" with positive numeric COLUMNS and LINES gives a first
  // size. "true", an unset variable, a non-number or zero all leave Init empty.
  for (const auto& c : cases) {
    ScopedEnv mode("VELKOR_UI_TEST",
                   c.test_mode ? std::optional<std::string>(c.test_mode) : std::nullopt);
    ScopedEnv cols("COLUMNS", c.columns);
    ScopedEnv lines("LINES", c.lines);
    auto model = newConsoleModel("en-US", "");
    tui::Cmd init = model->Init();
    ASSERT_EQ(static_cast<bool>(init), c.sized) << c.columns << "x" << c.lines;
    if (!init) continue;
    const tui::Msg msg = init();
    const auto* size = std::any_cast<tui::WindowSizeMsg>(&msg);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(std::make_pair(size->Width, size->Height), std::make_pair(100, 30));
  }
}

}  // namespace
}  // namespace velkor::console_ui
