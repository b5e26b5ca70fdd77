// FileLogger: the JSON-lines event log. Every event of a run is appended as
// one line to "<run id>.jsonl" in the logs directory; the file is opened and
// closed for each event, so a resumed run (or another process) with the same
// run id goes on appending to it.
//
// Events carry no secrets, so the log is readable like other output (file
// 0644, directory 0755, before the umask). A run id that would name a file
// outside the directory (one holding "/", "\" or NUL, or "." and "..") is
// refused and its events are not written.
//
// Thread-safety: Append holds one mutex from creating the directory to closing
// the file, so lines of concurrent events never interleave; two processes are
// kept apart only by the append mode of each single write.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "transfer/infra/observ/logger.hpp"

namespace velkor::observ {

class FileLogger : public Logger {
 public:
  explicit FileLogger(std::string dir) : dir_(std::move(dir)) {}

  // Creates the directory when missing and appends the payload's JSON form
  // and "\n" in one write. Errors of the file calls come back unchanged; an
  // event that cannot be encoded (a NaN) is not written.
  Error Append(const std::string& run_id, const ports::Payload& payload) override;
  bool IsNoop() const override { return noop_; }

 private:
  std::string dir_;
  std::mutex mu_;
  bool noop_ = false;
};

std::shared_ptr<FileLogger> NewFileLogger(std::string dir);

// Whether a run id can name its event log file: not empty apart from the
// extension, no path separator or NUL, not "." or "..".
Error CheckLogFileName(const std::string& run_id);

}  // namespace velkor::observ
