/*
 * Resolves the application home and its subfolders, and keeps scheduled jobs as one JSON file per
 * job name in the schedules folder. Every Registry operation checks the name with CheckName before
 * building a path. Save encodes the job and writes it atomically. Load reads a file and decodes
 * it, reporting a missing file as not found. List scans the folder, loads each entry and sorts by
 * name, and Delete removes a file, ignoring absence. Decoding matches keys regardless of case,
 * treats null as "keep the default" and checks each value's JSON type.
 */
#include "transfer/infra/appdir/paths.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/json.hpp"
#include "platform/quote.hpp"
#include "platform/strings.hpp"
#include "transfer/infra/appdir/files.hpp"

namespace velkor::appdir {

namespace {

using ordered_json = nlohmann::ordered_json;

constexpr std::string_view kEntryExt = ".json";

// lexically_normal folds "." and "..", e.g. "/home/u/" joined with ".velkor" gives
// "/home/u/.velkor".
std::string JoinPath(std::string_view base, std::string_view name) {
  return (std::filesystem::path(base) / std::string(name)).lexically_normal().string();
}

// Each call resolves and creates the home first, then creates the subfolder.
Result<std::string> Subdir(std::string_view name) {
  Result<std::string> home = Home();
  if (!home) return home;
  std::string dir = JoinPath(*home, name);
  if (Error err = MkdirAll(dir)) {
    return Fail(Error::WithCause(fmt::format("create {}: {}", Quote(dir), err.Text()), err));
  }
  return dir;
}

// Job names become file names: refuse those that would name the registry
// folder, its parent or anything outside it.
Error CheckName(std::string_view name) {
  // The two-character view makes the embedded NUL part of the search set. Names such as "a..b" or
  // ".hidden" pass.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return Error::New(fmt::format("invalid job name {}", Quote(name)));
  }
  return {};
}

// ---- the entry's JSON form ----

ordered_json IntList(const std::vector<int>& v) {
  if (v.empty()) return nullptr;  // an empty list is stored as null
  return ordered_json(v);
}

Result<std::string> EncodeJob(const ports::ScheduledJob& job) {
  try {
    ordered_json sched = ordered_json::object();
    sched["Minutes"] = IntList(job.Schedule.Minutes);
    sched["Hours"] = IntList(job.Schedule.Hours);
    sched["DaysOfMonth"] = IntList(job.Schedule.DaysOfMonth);
    sched["Months"] = IntList(job.Schedule.Months);
    sched["DaysOfWeek"] = IntList(job.Schedule.DaysOfWeek);
    // Stores the raw tick count; DecodeSchedule rebuilds a Duration from the same count.
    sched["Interval"] = job.Schedule.Interval.count();

    ordered_json j = ordered_json::object();
    j["Name"] = job.Name;
    j["ConfigPath"] = job.ConfigPath;
    j["BinaryPath"] = job.BinaryPath;
    j["Schedule"] = std::move(sched);
    j["Backend"] = job.Backend.String();
    j["System"] = job.System;
    j["LogPath"] = job.LogPath;
    // An empty argument list is stored as null, and DecodeJob reads null back as an empty list.
    j["ExtraArgs"] = job.ExtraArgs.empty() ? ordered_json(nullptr) : ordered_json(job.ExtraArgs);
    j["CreatedAt"] = job.CreatedAt.RFC3339Nano();
    // Invalid UTF-8 becomes U+FFFD rather than failing the save.
    return DumpJSON(j, 2);
  } catch (const std::exception& e) {
    // Any exception raised while building the JSON becomes a returned error.
    return Fail(Error::New(e.what()));
  }
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ToLowerASCII(a) == ToLowerASCII(b);
}

Error TypeError(std::string_view key, const ordered_json& v, std::string_view want) {
  // Produces messages such as "cannot decode string value of type int64 into field
  // Schedule.Interval".
  return Error::New(
      fmt::format("cannot decode {} value {} into field {}", v.type_name(), want, key));
}

Error DecodeString(std::string_view key, const ordered_json& v, std::string& out) {
  // A null value leaves out unchanged, keeping the field's default.
  if (v.is_null()) return {};
  if (!v.is_string()) return TypeError(key, v, "of type string");
  out = v.get<std::string>();
  return {};
}

Error DecodeInt64(std::string_view key, const ordered_json& v, int64_t& out) {
  if (v.is_null()) return {};
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<int64_t>();
    return {};
  }
  // Unsigned values above INT64_MAX and all floating-point values, e.g. 1.5, fall through to a
  // type error.
  if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    out = static_cast<int64_t>(v.get<uint64_t>());
    return {};
  }
  return TypeError(key, v, "of type int64");
}

Error DecodeIntList(std::string_view key, const ordered_json& v, std::vector<int>& out) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (!v.is_array()) return TypeError(key, v, "of type []int");
  std::vector<int> list;
  for (const ordered_json& e : v) {
    int64_t n = 0;
    if (Error err = DecodeInt64(key, e, n)) return err;
    // Only the int range is checked here, e.g. 3000000000 fails; the calendar bounds that
    // ParseCron enforces are not checked.
    if (n < INT32_MIN || n > INT32_MAX) return TypeError(key, e, "of type int");
    list.push_back(static_cast<int>(n));
  }
  // The list is replaced only after every element decodes, so out stays unchanged on error.
  out = std::move(list);
  return {};
}

Error DecodeSchedule(const ordered_json& v, value::Schedule& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return TypeError("Schedule", v, "of type Schedule");
  // Unknown keys are ignored. When one field appears under differently cased keys, the later key
  // wins.
  for (const auto& [key, val] : v.items()) {
    Error err;
    if (EqualFoldASCII(key, "Minutes")) {
      err = DecodeIntList("Schedule.Minutes", val, out.Minutes);
    } else if (EqualFoldASCII(key, "Hours")) {
      err = DecodeIntList("Schedule.Hours", val, out.Hours);
    } else if (EqualFoldASCII(key, "DaysOfMonth")) {
      err = DecodeIntList("Schedule.DaysOfMonth", val, out.DaysOfMonth);
    } else if (EqualFoldASCII(key, "Months")) {
      err = DecodeIntList("Schedule.Months", val, out.Months);
    } else if (EqualFoldASCII(key, "DaysOfWeek")) {
      err = DecodeIntList("Schedule.DaysOfWeek", val, out.DaysOfWeek);
    } else if (EqualFoldASCII(key, "Interval")) {
      // Starting from the current count makes a null value keep the existing interval.
      int64_t ns = out.Interval.count();
      err = DecodeInt64("Schedule.Interval", val, ns);
      out.Interval = Duration(ns);
    }
    if (err) return err;
  }
  return {};
}

Result<ports::ScheduledJob> DecodeJob(std::string_view data) {
  ordered_json j;
  try {
    j = ordered_json::parse(data);
  } catch (const std::exception& e) {
    return Fail(Error::New(e.what()));
  }
  ports::ScheduledJob job;
  // A JSON null document decodes to a default job with no error.
  if (j.is_null()) return job;
  if (!j.is_object()) return Fail(TypeError("ScheduledJob", j, "of type ScheduledJob"));
  // Keys match without regard to case and unknown keys are ignored, so
  // entries written by hand or by other versions still read.
  for (const auto& [key, val] : j.items()) {
    Error err;
    if (EqualFoldASCII(key, "Name")) {
      err = DecodeString("Name", val, job.Name);
    } else if (EqualFoldASCII(key, "ConfigPath")) {
      err = DecodeString("ConfigPath", val, job.ConfigPath);
    } else if (EqualFoldASCII(key, "BinaryPath")) {
      err = DecodeString("BinaryPath", val, job.BinaryPath);
    } else if (EqualFoldASCII(key, "Schedule")) {
      err = DecodeSchedule(val, job.Schedule);
    } else if (EqualFoldASCII(key, "Backend")) {
      // Seeding the string from the current backend makes a null value keep it.
      std::string backend = job.Backend.String();
      err = DecodeString("Backend", val, backend);
      job.Backend = ports::SchedulerBackend(backend);
    } else if (EqualFoldASCII(key, "System")) {
      if (val.is_boolean()) {
        job.System = val.get<bool>();
      } else if (!val.is_null()) {
        err = TypeError("System", val, "of type bool");
      }
    } else if (EqualFoldASCII(key, "LogPath")) {
      err = DecodeString("LogPath", val, job.LogPath);
    } else if (EqualFoldASCII(key, "ExtraArgs")) {
      if (val.is_null()) {
        job.ExtraArgs.clear();
      } else if (!val.is_array()) {
        err = TypeError("ExtraArgs", val, "of type []string");
      } else {
        std::vector<std::string> args;
        for (const ordered_json& e : val) {
          if (!e.is_string()) {
            err = TypeError("ExtraArgs", e, "of type string");
            break;
          }
          args.push_back(e.get<std::string>());
        }
        // On a bad element the args are left as they were and the error is returned.
        if (!err) job.ExtraArgs = std::move(args);
      }
    } else if (EqualFoldASCII(key, "CreatedAt")) {
      if (val.is_string()) {
        Result<Instant> t = ParseRFC3339(val.get<std::string>());
        if (!t) {
          err = t.error();
        } else {
          job.CreatedAt = *t;
        }
      } else if (!val.is_null()) {
        err = TypeError("CreatedAt", val, "of type time");
      }
    }
    if (err) return Fail(err);
  }
  return job;
}

}  // namespace

// A blank or whitespace-only VELKOR_HOME falls back to $HOME/.velkor. The folder is created on
// every call.
Result<std::string> Home() {
  const char* env = std::getenv("VELKOR_HOME");
  std::string home(TrimSpace(env != nullptr ? env : ""));
  if (home.empty()) {
    const char* user_home = std::getenv("HOME");
    if (user_home == nullptr || *user_home == '\0') {
      Error cause = Error::New("$HOME is not defined");
      return Fail(Error::WithCause("resolve user home: " + cause.Text(), cause));
    }
    home = JoinPath(user_home, ".velkor");
  }
  if (Error err = MkdirAll(home)) {
    return Fail(
        Error::WithCause(fmt::format("create app home {}: {}", Quote(home), err.Text()), err));
  }
  return home;
}

Result<std::string> SchedulesDir() { return Subdir("schedules"); }

Result<std::string> LogsDir() { return Subdir("logs"); }

Result<Registry> NewRegistry() {
  Result<std::string> dir = SchedulesDir();
  if (!dir) return Fail(dir.error());
  return Registry(*dir);
}

std::string Registry::path(std::string_view name) const {
  return dir_ + "/" + std::string(name) + std::string(kEntryExt);
}

Error Registry::Save(const ports::ScheduledJob& job) const {
  // The name is checked before encoding, so a bad name never touches the disk.
  if (Error err = CheckName(job.Name)) return err;
  Result<std::string> data = EncodeJob(job);
  if (!data) {
    return Error::WithCause(fmt::format("encode job {}: {}", Quote(job.Name), data.error().Text()),
                            data.error());
  }
  // A short fixed temp name keeps long entry names within the file-name
  // limit; it does not end in ".json", so a leftover is never listed.
  if (Error err = WriteFileAtomic(path(job.Name), *data, ".entry-XXXXXX.tmp", 4)) {
    return Error::WithCause(fmt::format("write registry entry {}: {}", Quote(job.Name), err.Text()),
                            err);
  }
  return {};
}

Result<Registry::Loaded> Registry::Load(std::string_view name) const {
  if (Error err = CheckName(name)) return Fail(err);
  bool missing = false;
  Result<std::string> data = ReadFile(path(name), &missing);
  if (!data) {
    return Fail(Error::WithCause(
        fmt::format("read registry entry {}: {}", Quote(name), data.error().Text()), data.error()));
  }
  // A missing file yields Loaded{} with found false, not an error.
  if (missing) return Loaded{};
  Result<ports::ScheduledJob> job = DecodeJob(*data);
  if (!job) {
    return Fail(Error::WithCause(
        fmt::format("decode registry entry {}: {}", Quote(name), job.error().Text()), job.error()));
  }
  return Loaded{std::move(*job), true};
}

Result<std::vector<ports::ScheduledJob>> Registry::List() const {
  bool missing = false;
  Result<std::vector<std::string>> files = ListFiles(dir_, &missing);
  if (!files) {
    return Fail(Error::WithCause("read registry dir: " + files.error().Text(), files.error()));
  }
  std::vector<std::string> names;
  for (const std::string& file : *files) {
    // For example, "nightly.json" becomes "nightly"; a file named just ".json" gives an empty
    // name, which CheckName rejects below.
    if (file.ends_with(kEntryExt)) names.push_back(file.substr(0, file.size() - kEntryExt.size()));
  }
  std::sort(names.begin(), names.end());

  std::vector<ports::ScheduledJob> jobs;
  for (const std::string& name : names) {
    // Save never writes such names, so these files are not entries.
    if (CheckName(name)) continue;
    Result<Loaded> loaded = Load(name);
    // One unreadable or undecodable entry fails the whole listing.
    if (!loaded) return Fail(loaded.error());
    if (!loaded->found) continue;  // removed since the directory was read
    jobs.push_back(std::move(loaded->job));
  }
  // Orders by the decoded Name, which may differ from the file name; the stable sort keeps
  // file-name order among equal names.
  std::stable_sort(
      jobs.begin(), jobs.end(),
      [](const ports::ScheduledJob& a, const ports::ScheduledJob& b) { return a.Name < b.Name; });
  return jobs;
}

Error Registry::Delete(std::string_view name) const {
  if (Error err = CheckName(name)) return err;
  std::string p = path(name);
  // ENOENT is ignored, so deleting an entry that does not exist succeeds.
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) {
    Error err = OsError("remove", p, errno);
    return Error::WithCause(fmt::format("remove registry entry {}: {}", Quote(name), err.Text()),
                            err);
  }
  return {};
}

}  // namespace velkor::appdir
