/*
 * Checks that TransferListConfig keeps a positive limit as given and turns zero or a negative
 * limit into one allowed consecutive error.
 */
#include "platform/config/list_config.hpp"

#include <gtest/gtest.h>

namespace velkor::platform::config {
namespace {

TEST(TransferListConfigTest, NonPositiveLimitsMeanOneAttempt) {
  EXPECT_EQ(TransferListConfig(3).MaxConsecutiveErrors(), 3);
  EXPECT_EQ(TransferListConfig(0).MaxConsecutiveErrors(), 1);
  EXPECT_EQ(TransferListConfig(-2).MaxConsecutiveErrors(), 1);
}

}  // namespace
}  // namespace velkor::platform::config
