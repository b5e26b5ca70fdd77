/*
 * Pins the list of valid scheduler backends in its order, and checks that IsValid accepts only
 * exact, case-sensitive names with no trimming of spaces.
 */
#include "transfer/domain/ports/scheduler_port.hpp"

#include <gtest/gtest.h>

namespace velkor::ports {
namespace {

TEST(SchedulerBackendTest, ValidNamesAreExact) {
  std::vector<std::string> names;
  for (const SchedulerBackend& b : ValidSchedulerBackends()) names.push_back(b.String());
  EXPECT_EQ(names,
            (std::vector<std::string>{"systemd", "cron", "launchd", "taskscheduler", "auto"}));

  for (const char* ok : {"auto", "systemd", "cron", "launchd", "taskscheduler"}) {
    EXPECT_TRUE(SchedulerBackend(ok).IsValid()) << ok;
  }
  for (const char* bad : {"Systemd", "", "anacron", " cron", "AUTO"}) {
    EXPECT_FALSE(SchedulerBackend(bad).IsValid()) << bad;
  }
  // A backend built from a string compares equal to the matching constant.
  EXPECT_TRUE(SchedulerBackend("cron") == kBackendCron);
}

}  // namespace
}  // namespace velkor::ports
