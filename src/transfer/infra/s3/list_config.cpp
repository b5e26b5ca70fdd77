/*
 * Resolves the listing configuration: the provider's non-null result, otherwise a fresh
 * configuration limited to 3.
 */
#include "transfer/infra/s3/list_config.hpp"

namespace velkor::s3 {

std::shared_ptr<const ListConfig> FallbackListConfig(const ListConfigProvider& provider) {
  if (provider) {
    if (auto cfg = provider()) return cfg;
  }
  return std::make_shared<TransferListConfig>(3);
}

}  // namespace velkor::s3
