// Adapter: the terminal queries of the secret commands.
//
// Thread-safety: AdapterImpl holds nothing, but ReadPassword changes the
// terminal's mode while it reads, so only one task may prompt at a time.
#pragma once

#include <string>

#include "platform/error.hpp"

namespace velkor::platform::term {

class Adapter {
 public:
  virtual ~Adapter() = default;
  // Whether standard input (not output) is a terminal.
  virtual bool IsTerminal() = 0;
  // Writes the prompt to standard error, reads one line from standard input
  // with echo off (the line end is not part of the result), then ends the
  // prompt line on standard error, also when the read failed.
  virtual Result<std::string> ReadPassword(const std::string& prompt) = 0;
};

class AdapterImpl : public Adapter {
 public:
  bool IsTerminal() override;
  Result<std::string> ReadPassword(const std::string& prompt) override;
};

}  // namespace velkor::platform::term
