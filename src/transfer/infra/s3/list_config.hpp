// The listing retry setting of the S3 source: how many failed listing passes
// in a row, without progress, a listing tolerates before it gives up.
//
// Thread-safety: configurations are immutable after construction.
#pragma once

#include "platform/config/list_config.hpp"

#include <functional>
#include <memory>

namespace velkor::s3 {

using platform::config::ListConfig;
using platform::config::TransferListConfig;

// Yields a listing configuration, or null when it has none.
using ListConfigProvider = std::function<std::shared_ptr<const ListConfig>()>;

// The provider's configuration when there is one, else a limit of 3.
std::shared_ptr<const ListConfig> FallbackListConfig(const ListConfigProvider& provider);

}  // namespace velkor::s3
