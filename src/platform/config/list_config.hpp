// The listing retry setting: how many listing failures in a row, without
// progress, a source tolerates before it gives up.
//
// Thread-safety: the settings are immutable after construction.
#pragma once

namespace velkor::platform::config {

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

}  // namespace velkor::platform::config
