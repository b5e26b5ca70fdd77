// A state database filled through the store, and the report commands run
// against it through the command tree.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "cmd/root.hpp"
#include "support/fakes.hpp"
#include "support/temp_dir.hpp"
#include "transfer/infra/state/store.hpp"

namespace velkor::cmd::testing {

// Times in the database come from a manual clock, so every report is exact.
class ReportDB {
 public:
  ReportDB() {
    auto s = state::NewState("sqlite", path, [this] { return clock.Now(); });
    EXPECT_TRUE(s) << s.error().Text();
    store = *s;
  }
  ~ReportDB() { EXPECT_FALSE(store->Close()); }

  void Start(const std::string& run, Instant at) {
    clock.Set(at);
    ASSERT_FALSE(store->Start(run, "s3://src", "/dst"));
  }
  void Finish(const std::string& run, const char* status, Instant at) {
    clock.Set(at);
    ASSERT_FALSE(store->Finish(run, model::RunStatus(status)));
  }
  void Job(const std::string& run) { ASSERT_TRUE(store->AllocateJobNumber(run)); }
  void Put(const std::string& run, const std::string& key, const std::string& vid,
           const char* status, model::Fields fields) {
    ASSERT_FALSE(store->UpdateObject(run, key, vid, model::TaskStatus(status), fields));
  }

  velkor::testing::TempDir dir;
  std::string path = (dir.path() / "state.db").string();
  velkor::testing::ManualClock clock;
  std::shared_ptr<state::Store> store;
};

// One tree per command line, with its output captured.
struct ReportRun {
  CommandTree tree;
  std::ostringstream out, err;
  Error error;

  explicit ReportRun(const platform::cli::Arguments& args) {
    tree.rootCmd.SetOut(&out);
    tree.rootCmd.SetErr(&err);
    error = tree.Execute(args);
  }
  std::string Out() const { return out.str(); }
};

}  // namespace velkor::cmd::testing
