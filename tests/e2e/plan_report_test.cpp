// The report commands run by the built program against a state database
// written through the store.
#include <gtest/gtest.h>

#include <string>

#include "platform/json.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "transfer/infra/state/store.hpp"

namespace velkor {
namespace {

const std::string kVelkor = std::string(VELKOR_BINARY_DIR) + "/velkor";

class PlanReportE2ETest : public ::testing::Test {
 protected:
  // Writes one planned run with a fixed clock and three pending 10-byte objects, then closes the
  // store so the child process reads a complete database. "a.txt" and "A.txt" differ only in case.
  void SetUp() override {
    auto store = state::NewState("sqlite", path_, [] { return Instant::FromUnix(1'700'000'000); });
    ASSERT_TRUE(store) << store.error().Text();
    ASSERT_FALSE((*store)->Start("run-1", "s3://b/p", "/tmp/d"));
    for (const char* key : {"a.txt", "A.txt", "b.txt"}) {
      ASSERT_FALSE((*store)->UpdateObject("run-1", key, "null", model::kStatusPending,
                                          {{"size", int64_t{10}}}));
    }
    ASSERT_FALSE((*store)->Finish("run-1", model::kRunPlanned));
    ASSERT_FALSE((*store)->Close());
  }

  // Every command gets --state-path added at the end, so it reads the fixture database.
  Result<testing::ProcessResult> Run(std::vector<std::string> args) {
    args.insert(args.begin(), kVelkor);
    args.insert(args.end(), {"--state-path", path_});
    return testing::RunProcess(args);
  }

  velkor::testing::TempDir dir_;
  std::string path_ = (dir_.path() / "state.db").string();
};

TEST_F(PlanReportE2ETest, ReportsWriteOnlyTheReportToStandardOutput) {
  auto list = Run({"plan", "list", "--json"});
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_EQ(list->exit_code, 0) << list->err;
  EXPECT_EQ(list->err, "");
  auto doc = ParseJSON(list->out);
  ASSERT_TRUE(doc) << list->out;
  EXPECT_EQ((*doc)[0]["run_id"], "run-1");
  EXPECT_EQ((*doc)[0]["status"], "planned");
  // All three objects are counted.
  EXPECT_EQ((*doc)[0]["objects"], 3);

  auto objects =
      Run({"plan", "list", "objects", "pending", "--run-id", "run-1", "--case-conflict"});
  ASSERT_TRUE(objects);
  EXPECT_EQ(objects->exit_code, 0) << objects->err;
  EXPECT_TRUE(objects->out.starts_with("KEY  ")) << objects->out;
  // Only a.txt and A.txt conflict, so the total is 2 objects and 2 × 10 = 20 B.
  EXPECT_TRUE(objects->out.ends_with("\nTotal: 2 objects, 20 B\n")) << objects->out;

  // A report in another language still carries the run id and leaves the error stream empty.
  auto inspect = Run({"plan", "inspect", "--run-id", "run-1", "--lang", "ua-UA"});
  ASSERT_TRUE(inspect);
  EXPECT_EQ(inspect->exit_code, 0) << inspect->err;
  EXPECT_EQ(inspect->err, "");
  EXPECT_NE(inspect->out.find("run-1"), std::string::npos) << inspect->out;
}

TEST_F(PlanReportE2ETest, FailuresExitOneWithTheMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"plan", "inspect", "--run-id", "nope"},
       "failed to get run status: sql: no rows in result set"},
      {{"plan", "list", "objects", "all", "--run-id", "run-1", "--unsupported",
        "--partial-history"},
       "flags --partial-history, --unsupported cannot be used together"},
  };
  for (const Case& c : cases) {
    auto r = Run(c.args);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->exit_code, 1);
    EXPECT_EQ(r->out, "");
    EXPECT_TRUE(r->err.starts_with("Error: " + c.error + "\n")) << r->err;
    // The log line is searched for anywhere in the error stream, not only on the last line.
    EXPECT_NE(r->err.find("command failed: " + c.error + "\n"), std::string::npos) << r->err;
  }
}

}  // namespace
}  // namespace velkor
