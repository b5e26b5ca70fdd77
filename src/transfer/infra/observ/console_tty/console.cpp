/*
 * Turns each event into console text and writes it to the descriptor held by the logger. Append
 * filters out non-object payloads and, on the brief console, events outside briefEvents(). It then
 * asks GetMessage for the text, which looks the event type up in messageFactory() and runs its
 * builder. A trailing newline is added and the whole message is written in a single call.
 * displayKey supplies the object names that the builders print.
 */
#include "transfer/infra/observ/console_tty/console.hpp"

#include <cerrno>

#include "fmtutil/fmtutil.hpp"
#include "platform/os/file.hpp"
#include "fmtutil/printf.hpp"
#include "transfer/infra/observ/console_tty/messages.hpp"
#include "transfer/infra/observ/events.hpp"

namespace velkor::console_tty {

namespace {

// One write for the whole message; a short write (a full pipe, a signal)
// sends the rest after it.
void WriteAll(int fd, std::string_view text) { (void)platform::os::WriteAll(fd, text); }

}  // namespace

Error ConsoleLogger::Append(const std::string& run_id, const ports::Payload& payload) {
  // A payload that is not a JSON object has no type to look up, so the full console prints it raw
  // after the run id, and the brief console drops it.
  if (!payload.is_object()) {
    if (!brief_) {
      WriteAll(fd_, fmtutil::Sprintf("%v %v\n", {run_id, payload}));
    }
    return Error();
  }
  // The brief filter runs before any text is built, so events the brief console does not show cost
  // no formatting.
  if (brief_ && !briefEvents().contains(observ::EventType(payload))) return Error();
  // The builder's skip flag covers both an event type the table does not know and a catalog format
  // that is left empty.
  auto [text, skip] = GetMessage(locale_, payload);
  if (!skip) {
    // The newline joins the text before the write, so the line and its end go out together and
    // cannot interleave with another task's output.
    text.push_back('\n');
    WriteAll(fd_, text);
  }
  return Error();
}

std::shared_ptr<ConsoleLogger> NewConsoleLogger(std::string_view tag, int fd) {
  return std::make_shared<ConsoleLogger>(translations::ResolveConsole(tag), false, fd);
}

std::shared_ptr<ConsoleLogger> NewBriefConsoleLogger(std::string_view tag, int fd) {
  return std::make_shared<ConsoleLogger>(translations::ResolveConsole(tag), true, fd);
}

std::pair<std::string, bool> GetMessage(const translations::ConsoleStrings& texts,
                                        const ports::Payload& payload) {
  const auto& table = messageFactory();
  auto it = table.find(observ::EventType(payload));
  // An unknown or missing type yields an empty text with skip set, so Append prints nothing for
  // it.
  if (it == table.end()) return {std::string(), true};
  return it->second(texts, payload);
}

std::string displayKey(const ports::Payload& payload) {
  std::string key = fmtutil::GetString(payload, observ::kKeyKey);
  const std::string version = fmtutil::GetString(payload, observ::kKeyVersionID);
  // Both an empty version id and the literal text "null" leave the bare key.
  if (version.empty() || version == "null") return key;
  return key + " - " + version;
}

}  // namespace velkor::console_tty
