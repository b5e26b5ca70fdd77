/*
 * Reads the YAML configuration file into a File record. Load runs ExpandEnv over the raw text
 * before parsing, so a variable's value can change the YAML structure itself. DecodeFile then
 * walks fixed sections and keys; absent or null keys keep the File's defaults. Type errors from
 * Scalar, Section and the list decoder are thrown as yaml-cpp exceptions and turned into one error
 * in Load, so a single bad value fails the whole load.
 */
#include "config/config.hpp"

#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "platform/os/os.hpp"

namespace velkor::config {

namespace {

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// A single-character name: one of "*#$@!?-" or a digit, so "$1x" expands "$1" and keeps "x".
bool IsSpecialName(char c) {
  return std::strchr("*#$@!?-", c) != nullptr || std::isdigit(static_cast<unsigned char>(c)) != 0;
}

std::string Getenv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v != nullptr ? v : "";
}

// Decoding: a key that is absent or null leaves the field as it is; a value
// of the wrong kind fails the whole load.
std::optional<YAML::Node> Value(const YAML::Node& section, const char* key) {
  // A missing section arrives as a null node, which is not a map, so nothing in it is decoded.
  if (!section.IsMap()) return std::nullopt;
  YAML::Node v = section[key];
  if (!v.IsDefined() || v.IsNull()) return std::nullopt;
  return v;
}

template <class T>
T Scalar(const YAML::Node& v) {
  // Sequences and maps are refused even where as<T> might accept them; a scalar that does not
  // convert throws from as<T> itself.
  if (!v.IsScalar()) throw YAML::TypedBadConversion<T>(v.Mark());
  return v.as<T>();
}

template <class T>
void Decode(const YAML::Node& section, const char* key, T& out) {
  if (auto v = Value(section, key)) out = Scalar<T>(*v);
}

template <class T>
void Decode(const YAML::Node& section, const char* key, std::optional<T>& out) {
  if (auto v = Value(section, key)) out = Scalar<T>(*v);
}

// A present list replaces the default entirely; an empty sequence clears it, and every item must
// be a scalar.
void Decode(const YAML::Node& section, const char* key, std::vector<std::string>& out) {
  auto v = Value(section, key);
  if (!v) return;
  if (!v->IsSequence()) throw YAML::TypedBadConversion<std::vector<std::string>>(v->Mark());
  out.clear();
  for (const auto& item : *v) out.push_back(Scalar<std::string>(item));
}

// A section that is present must be a mapping.
YAML::Node Section(const YAML::Node& root, const char* name) {
  YAML::Node s = root[name];
  // An absent section becomes a null node, which Value treats as holding no keys.
  if (!s.IsDefined()) return YAML::Node(YAML::NodeType::Null);
  if (!s.IsNull() && !s.IsMap()) {
    throw YAML::ParserException(s.Mark(), fmt::format("section {} is not a mapping", name));
  }
  return s;
}

void DecodeEndpoint(const YAML::Node& s, EndpointSection& e) {
  Decode(s, "url", e.URL);
  Decode(s, "endpoint", e.Endpoint);
  Decode(s, "access_key", e.AccessKey);
  Decode(s, "secret_key", e.SecretKey);
  Decode(s, "session_token", e.SessionToken);
  Decode(s, "region", e.Region);
  Decode(s, "secure", e.Secure);
  Decode(s, "disable_keepalive", e.DisableKeepAlive);
  Decode(s, "auth_mode", e.AuthMode);
  Decode(s, "profile", e.Profile);
  Decode(s, "role_arn", e.RoleARN);
  Decode(s, "role_session", e.RoleSession);
  Decode(s, "secret_ref", e.SecretRef);
}

File DecodeFile(const std::string& text) {
  File f;
  // YAML::Load throws on a syntax error, which Load catches; empty text gives a null root and a
  // default File.
  YAML::Node root = YAML::Load(text);
  if (!root.IsDefined() || root.IsNull()) return f;
  if (!root.IsMap()) throw YAML::ParserException(root.Mark(), "the file is not a mapping");
  DecodeEndpoint(Section(root, "source"), f.Source);
  DecodeEndpoint(Section(root, "destination"), f.Destination);
  YAML::Node policy = Section(root, "policy");
  Decode(policy, "compare", f.Policy.Compare);
  Decode(policy, "skip", f.Policy.Skip);
  Decode(policy, "match", f.Policy.Match);
  YAML::Node options = Section(root, "options");
  Decode(options, "parallel", f.Options.Parallel);
  Decode(options, "plan_parallel", f.Options.PlanParallel);
  Decode(options, "buffer_multiplier", f.Options.BufferMultiplier);
  Decode(options, "multipart_threshold", f.Options.MultipartThreshold);
  Decode(options, "override", f.Options.Override);
  Decode(options, "skip_tags", f.Options.SkipTags);
  Decode(options, "unsupported_key_action", f.Options.UnsupportedKeyAction);
  Decode(options, "retry", f.Options.Retry);
  Decode(options, "retry_backoff", f.Options.RetryBackoff);
  Decode(options, "ram_conflict_check", f.Options.RamConflictCheck);
  Decode(options, "incremental", f.Options.Incremental);
  YAML::Node run = Section(root, "run");
  Decode(run, "run_id", f.Run.RunID);
  Decode(run, "state_driver", f.Run.StateDriver);
  Decode(run, "state_path", f.Run.StatePath);
  Decode(run, "logs_dir", f.Run.LogsDir);
  YAML::Node output = Section(root, "output");
  Decode(output, "ui", f.Output.UI);
  Decode(output, "brief", f.Output.Brief);
  Decode(output, "silent", f.Output.Silent);
  YAML::Node rate = Section(root, "rate_limit");
  Decode(rate, "rps", f.RateLimit.RPS);
  Decode(rate, "read_bps", f.RateLimit.ReadBPS);
  Decode(rate, "max_inflight", f.RateLimit.MaxInflight);
  YAML::Node status = Section(root, "status");
  Decode(status, "addr", f.Status.Addr);
  Decode(status, "drain_timeout", f.Status.DrainTimeout);
  Decode(Section(root, "versioning"), "mode", f.Versioning.Mode);
  Decode(Section(root, "object_lock"), "enabled", f.ObjectLock.Enabled);
  YAML::Node hooks = Section(root, "hooks");
  Decode(hooks, "on_start", f.Hooks.OnStart);
  Decode(hooks, "on_success", f.Hooks.OnSuccess);
  Decode(hooks, "on_error", f.Hooks.OnError);
  Decode(hooks, "on_finally", f.Hooks.OnFinally);
  Decode(hooks, "on_key", f.Hooks.OnKey);
  Decode(hooks, "notify", f.Hooks.Notify);
  return f;
}

}  // namespace

std::string ExpandEnv(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // A "$" at the very end of the text is kept.
    if (text[i] != '$' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    const char next = text[i + 1];
    if (next == '{') {
      // The first "}" closes the reference, so braces do not nest; "x${y" loses only the two
      // opening characters and gives "xy".
      size_t close = text.find('}', i + 2);
      if (close == std::string::npos) {
        i += 2;  // an unclosed "${" goes; what follows stays
      } else {
        // An empty name, as in "${}", adds nothing.
        if (close > i + 2) out += Getenv(text.substr(i + 2, close - i - 2));
        i = close + 1;
      }
    } else if (IsSpecialName(next)) {
      out += Getenv(std::string(1, next));
      i += 2;
    } else if (IsNameChar(next)) {
      // The name is the longest run of letters, digits and underscores after "$", so "$HOME_DIR/x"
      // looks up HOME_DIR.
      size_t end = i + 1;
      while (end < text.size() && IsNameChar(text[end])) ++end;
      out += Getenv(text.substr(i + 1, end - i - 1));
      i = end;
    } else {
      // A "$" before any other character, such as a space or ".", stays as it is.
      out += text[i++];
    }
  }
  return out;
}

Result<File> Load(const std::string& path) {
  platform::os::AdapterImpl os;
  Result<std::string> text = os.ReadFile(path);
  if (!text) return Fail(Wrap(text.error(), fmt::format("read config file {}", path)));
  try {
    return DecodeFile(ExpandEnv(*text));
  } catch (const YAML::Exception& e) {
    return Fail(Wrap(Error::New(e.what()), fmt::format("parse config file {}", path)));
  }
}

}  // namespace velkor::config
