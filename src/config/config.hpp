// The optional YAML configuration file of the commands that take --config,
// and its merge into a command's flags: a value from the file fills a flag
// only when the user did not give that flag.
//
// Values are plain records; nothing here is shared between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace velkor::config {

// Texts and lists count as absent when empty; bools and numbers are optional
// so that an explicit false or 0 is told apart from a missing key.
struct EndpointSection {
  std::string URL;
  std::string Endpoint;
  std::string AccessKey;
  std::string SecretKey;
  std::string SessionToken;
  std::string Region;
  std::optional<bool> Secure;
  std::optional<bool> DisableKeepAlive;
  std::string AuthMode;
  std::string Profile;
  std::string RoleARN;
  std::string RoleSession;
  std::string SecretRef;
};

struct PolicySection {
  std::string Compare;
  std::vector<std::string> Skip;
  std::string Match;
};

struct OptionsSection {
  std::optional<int> Parallel;
  std::optional<int> PlanParallel;
  std::optional<int> BufferMultiplier;
  std::optional<int64_t> MultipartThreshold;
  std::optional<bool> Override;
  std::optional<bool> SkipTags;
  std::string UnsupportedKeyAction;
  std::optional<int> Retry;
  std::string RetryBackoff;
  std::optional<bool> RamConflictCheck;
  std::optional<bool> Incremental;
};

struct RunSection {
  std::string RunID;
  std::string StateDriver;
  std::string StatePath;
  std::string LogsDir;
};

struct OutputSection {
  std::optional<bool> UI;
  std::optional<bool> Brief;
  std::optional<bool> Silent;
};

struct RateLimitSection {
  std::optional<double> RPS;
  std::optional<int64_t> ReadBPS;
  std::optional<int> MaxInflight;
};

struct StatusSection {
  std::string Addr;
  std::optional<int> DrainTimeout;  // seconds
};

struct VersioningSection {
  std::string Mode;
};

struct ObjectLockSection {
  std::optional<bool> Enabled;
};

struct HooksSection {
  std::string OnStart;
  std::string OnSuccess;
  std::string OnError;
  std::string OnFinally;
  std::string OnKey;
  std::vector<std::string> Notify;
};

struct File {
  EndpointSection Source;
  EndpointSection Destination;
  PolicySection Policy;
  OptionsSection Options;
  RunSection Run;
  OutputSection Output;
  RateLimitSection RateLimit;
  StatusSection Status;
  VersioningSection Versioning;
  ObjectLockSection ObjectLock;
  HooksSection Hooks;
};

// Reads the file at `path`, expands environment variables in its whole text
// (see ExpandEnv) and decodes it. Unknown sections and keys are ignored.
Result<File> Load(const std::string& path);

// Replaces "$NAME", "${NAME}" and the one-character names ("$1", "$*", ...)
// with the variable's value ("" when unset). "${}" and an unclosed "${" are
// removed; a "$" before anything else stays as it is. There is no escape.
std::string ExpandEnv(const std::string& text);

// The part of a command's flag set that the merge uses.
class FlagSet {
 public:
  virtual ~FlagSet() = default;
  // Whether the command defines a flag of this name.
  virtual bool Defined(const std::string& name) const = 0;
  // Whether the flag was given on the command line (or set through Set).
  virtual bool Changed(const std::string& name) const = 0;
  // Sets the flag from text as if the user had typed it; a repeatable flag
  // appends. Afterwards the flag counts as given.
  virtual Error Set(const std::string& name, const std::string& value) = 0;
};

// Applies every value the file sets to the flags the command defines and
// the user did not give. A scalar the flag refuses is skipped (the flag keeps
// its default); a refused "skip" or "notify" element stops the merge with an
// error.
Error ApplyToFlags(const File& file, FlagSet& flags);

// A float as the merge writes it: the shortest text that reads back to the
// same number, in exponent form ("1e+06") when the decimal exponent is
// below -4 or at least 6.
std::string FormatFloat(double v);

}  // namespace velkor::config
