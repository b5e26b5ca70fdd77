// Helpers shared by the state store tests: a store in a temp folder and raw
// SQL against the same file, bypassing the store.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "transfer/infra/state/store.hpp"

namespace velkor::state::testing {

// Runs SQL on its own connection; returns every row with its columns as
// text ("NULL" for NULL), so tests can see exactly what was stored.
inline std::vector<std::vector<std::string>> RawSQL(const std::string& path,
                                                    const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
            SQLITE_OK);
  sqlite3_busy_timeout(db, 10'000);
  std::vector<std::vector<std::string>> rows;
  char* err = nullptr;
  auto cb = [](void* out, int n, char** vals, char**) {
    auto* r = static_cast<std::vector<std::vector<std::string>>*>(out);
    r->emplace_back();
    for (int i = 0; i < n; ++i) r->back().push_back(vals[i] != nullptr ? vals[i] : "NULL");
    return 0;
  };
  int rc = sqlite3_exec(db, sql.c_str(), cb, &rows, &err);
  EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (err != nullptr ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
  return rows;
}

// The single text value of a one-row, one-column query.
inline std::string RawValue(const std::string& path, const std::string& sql) {
  auto rows = RawSQL(path, sql);
  if (rows.size() != 1 || rows[0].size() != 1) {
    ADD_FAILURE() << sql << " returned " << rows.size() << " rows";
    return "";
  }
  return rows[0][0];
}

// A fresh store in its own temp folder, closed at the end of the test.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { store_ = Open(); }
  void TearDown() override {
    if (store_) {
      EXPECT_FALSE(store_->Close());
    }
  }
  std::shared_ptr<Store> Open(Clock clock = nullptr) {
    auto s = NewState("sqlite", path_, std::move(clock));
    EXPECT_TRUE(s.has_value()) << s.error().Text();
    return s ? *s : nullptr;
  }
  // A row through the store's own writer.
  void Put(const std::string& run, const std::string& key, const std::string& vid,
           const std::string& status, model::Fields fields = {}) {
    ASSERT_FALSE(store_->UpdateObject(run, key, vid, model::TaskStatus(status), fields));
  }

  velkor::testing::TempDir dir_;
  std::string path_ = (dir_.path() / "state.db").string();
  std::shared_ptr<Store> store_;
};

}  // namespace velkor::state::testing
