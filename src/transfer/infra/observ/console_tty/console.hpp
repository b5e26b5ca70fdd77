// The line console: a Logger that shows each event as one line, or a small
// boxed block, on standard output in the language chosen with --lang. The full
// console shows every event it knows; the brief one only the run-level
// start, summary and warning events.
//
// Texts from outside (keys, error texts, run ids) lose their control
// characters before they reach the terminal.
//
// Thread-safety: Append may be called from many tasks at once without a lock;
// each message, line or block, goes out in one write, so messages never mix.
#pragma once

#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "transfer/infra/observ/logger.hpp"
#include "translations/language.hpp"

namespace velkor::console_tty {

// Builds the text of one event; skip (second) true means print nothing.
using MessageFactory = std::pair<std::string, bool> (*)(const translations::ConsoleStrings& texts,
                                                        const ports::Payload& payload);

class ConsoleLogger : public observ::Logger {
 public:
  // Writes to `fd` (standard output in the program), which stays the
  // caller's.
  ConsoleLogger(translations::ConsoleStrings locale, bool brief, int fd = STDOUT_FILENO)
      : locale_(std::move(locale)), brief_(brief), fd_(fd) {}

  // Shows one event; output errors are ignored, so this always succeeds.
  Error Append(const std::string& run_id, const ports::Payload& payload) override;
  bool IsNoop() const override { return false; }

 private:
  translations::ConsoleStrings locale_;
  bool brief_;
  int fd_;
};

// Consoles for a language tag ("en-US", "ua-UA"; English for any other).
std::shared_ptr<ConsoleLogger> NewConsoleLogger(std::string_view tag, int fd = STDOUT_FILENO);
std::shared_ptr<ConsoleLogger> NewBriefConsoleLogger(std::string_view tag, int fd = STDOUT_FILENO);

// The message for a payload, by its "type"; skip for a type the console does
// not know or a payload without one.
std::pair<std::string, bool> GetMessage(const translations::ConsoleStrings& texts,
                                        const ports::Payload& payload);

// The object's display name: its key, with " - " and the version id appended
// unless the version id is empty or "null".
std::string displayKey(const ports::Payload& payload);

}  // namespace velkor::console_tty
