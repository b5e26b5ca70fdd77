// A command's flags as the configuration file's merge sees them.
#pragma once

#include <string>

#include "config/config.hpp"
#include "platform/cli/flags.hpp"

namespace velkor::cmd {

// Borrows the flag set; it must outlive this view. Not thread-safe, as the
// flag set is not.
class ConfigFlags : public config::FlagSet {
 public:
  explicit ConfigFlags(platform::cli::FlagSet& flags) : flags_(flags) {}
  bool Defined(const std::string& name) const override { return flags_.Lookup(name) != nullptr; }
  bool Changed(const std::string& name) const override { return flags_.Changed(name); }
  Error Set(const std::string& name, const std::string& value) override {
    return flags_.Set(name, value);
  }

 private:
  platform::cli::FlagSet& flags_;
};

}  // namespace velkor::cmd
