// File helpers for what the application home keeps (registry entries,
// keyring items): private folders, whole-file reads, and writes that are
// never seen half-done.
//
// Thread-safety: reentrant; concurrent writers of one file win by last write.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace velkor::appdir {

// "op path: reason", the shape of an operating-system error everywhere.
Error OsError(std::string_view op, std::string_view path, int err);

// Creates `path` and its missing parents with mode 0700; existing directories
// keep their mode.
Error MkdirAll(const std::string& path);

// Writes `data` to `path` through a temp file in the same folder (mode 0600
// from the start) that is flushed to disk and renamed over the target.
// `temp_name` is the temp file's name in that folder: a mkstemps template
// whose last `suffix_len` characters follow the "XXXXXX".
Error WriteFileAtomic(const std::string& path, std::string_view data, const std::string& temp_name,
                      int suffix_len);

// Reads the whole file; *missing is set (and no error returned) when it does
// not exist.
Result<std::string> ReadFile(const std::string& path, bool* missing);

// The names of the entries of `dir` that are not folders, sorted; *missing
// is set (and no error returned) when `dir` does not exist.
Result<std::vector<std::string>> ListFiles(const std::string& dir, bool* missing);

}  // namespace velkor::appdir
