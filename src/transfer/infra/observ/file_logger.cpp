/*
 * Appends each event of a run as one JSON line to "<run id>.jsonl" under a directory. Append first
 * rejects run ids that cannot name a file, then encodes the payload outside the lock. Under the
 * mutex it creates the directory, opens the file for appending, writes the line in one call and
 * closes the file again. The directory is created on every call, so one that is removed between
 * events is recreated.
 */
#include "transfer/infra/observ/file_logger.hpp"

#include <fcntl.h>

#include "platform/fs/path.hpp"
#include "platform/os/file.hpp"
#include "platform/os/os.hpp"
#include "platform/quote.hpp"
#include "transfer/infra/observ/event_json.hpp"

namespace velkor::observ {

Error CheckLogFileName(const std::string& run_id) {
  // The three-byte string_view is needed because a plain literal would end at its embedded NUL,
  // and "\0" would then never be searched for.
  if (run_id == "." || run_id == ".." ||
      run_id.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
    return Error::New("event log: run ID " + Quote(run_id) + " cannot name a file");
  }
  return Error();
}

Error FileLogger::Append(const std::string& run_id, const ports::Payload& payload) {
  if (noop_) return Error();
  if (Error err = CheckLogFileName(run_id)) return err;
  // Encoding needs no lock; the order of lines is the order the lock is taken.
  Result<std::string> line = EncodeEvent(payload);
  if (!line) return line.error();
  line->push_back('\n');

  std::lock_guard lock(mu_);
  platform::os::AdapterImpl os;
  if (Error err = os.MkdirAll(dir_, 0755)) return err;
  // The run id has passed CheckLogFileName, so it holds no separator and is not "." or "..". Clean
  // therefore cannot move the path out of dir_.
  const std::string path = platform::fs::Clean(dir_ + "/" + run_id + ".jsonl");
  auto file = platform::os::File::OpenFile(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (!file) return file.error();
  // Only the write's error is returned; the result of Close is discarded.
  Error err = (*file)->Write(std::span<const char>(line->data(), line->size())).err;
  (void)(*file)->Close();
  return err;
}

std::shared_ptr<FileLogger> NewFileLogger(std::string dir) {
  return std::make_shared<FileLogger>(std::move(dir));
}

}  // namespace velkor::observ
