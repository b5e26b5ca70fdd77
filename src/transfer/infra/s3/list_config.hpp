// The listing retry setting of the S3 source: how many failed listing passes
// in a row, without progress, a listing tolerates before it gives up.
//
// Thread-safety: configurations are immutable after construction.
#pragma once

#include <functional>
#include <memory>

namespace velkor::s3 {

class ListConfig {
 public:
  virtual ~ListConfig() = default;
  virtual int MaxConsecutiveErrors() const = 0;
};

struct TransferListConfig : ListConfig {
  TransferListConfig() = default;
  explicit TransferListConfig(int max_errors) : MaxErrors(max_errors) {}

  int MaxErrors = 0;

  // MaxErrors when positive, else 1.
  int MaxConsecutiveErrors() const override { return MaxErrors > 0 ? MaxErrors : 1; }
};

// Yields a listing configuration, or null when it has none.
using ListConfigProvider = std::function<std::shared_ptr<const ListConfig>()>;

// The provider's configuration when there is one, else a limit of 3.
std::shared_ptr<const ListConfig> FallbackListConfig(const ListConfigProvider& provider);

}  // namespace velkor::s3
