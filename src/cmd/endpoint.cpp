/*
 * Parses endpoint texts into a local root or an S3 bucket and prefix, checks and builds each
 * side's endpoint settings, and parses the --version-mode, duration and --match values. A small
 * URI parser drops the fragment, scans a scheme, cuts the query, takes an authority after "//" and
 * percent-decodes host and path, reporting failures as "parse <text>: <reason>". parseEndpointURI
 * sends any text without "://" straight to newLocalEndpoint and splits the rest by scheme.
 * validateS3Flags and buildEndpointConfig each parse the URI again, so neither depends on the
 * other having run, and both take the credential mode from resolveAuthMode.
 */
#include "cmd/endpoint.hpp"

#include <fmt/format.h>
#include <re2/re2.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "cmd/paths.hpp"
#include "platform/fs/path.hpp"
#include "platform/quote.hpp"
#include "platform/strings.hpp"

namespace velkor::cmd {

namespace {

// A URI split the way the standard parsers of RFC 3986 split it, with the
// host and the path percent-decoded.
struct uri {
  // Case is kept here; parseEndpointURI lower-cases it before comparing.
  std::string scheme;  // as written
  std::string host;
  std::string path;
};

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
// Expects a digit that isHex has already accepted; any character not in 0-9 or a-f is treated as
// an uppercase A-F.
int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Characters a host may hold unescaped.
bool hostChar(char c) {
  if (isAlnum(c)) return true;
  // The explicit NUL test is needed because strchr also matches the string's terminating '\0'.
  return std::strchr("-_.~!$&'()*+,;=:[]<>\"", c) != nullptr && c != '\0';
}

// Percent-decoding; `host` applies the stricter rules of a host name.
Result<std::string> unescape(std::string_view s, bool host) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Two hex digits must follow '%'; "a%4" fails, and the error quotes at most the three
      // characters starting at '%'.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        return Fail(Error::New("invalid URL escape " + Quote(s.substr(i, 3))));
      }
      // In a host only escapes of bytes 0x80 and above pass, plus "%25", which is a literal '%';
      // "%41" is refused in a host while "%C3" is kept.
      if (host && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return Fail(Error::New("invalid URL escape " + Quote(s.substr(i, 3))));
      }
      // High nibble shifted left four bits, then combined with the low nibble.
      out.push_back(static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2])));
      i += 2;
      continue;
    }
    // Raw non-ASCII bytes pass unchecked in a host; ASCII ones must be in hostChar's set.
    if (host && static_cast<unsigned char>(c) < 0x80 && !hostChar(c)) {
      return Fail(
          Error::New("invalid character " + Quote(std::string_view(&s[i], 1)) + " in host name"));
    }
    out.push_back(c);
  }
  return out;
}

// Empty, or ':' followed only by digits; ":" alone passes, and no range is checked, so ":99999"
// passes too.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Result<std::string> parseHost(std::string_view host) {
  // For a bracketed host the port is whatever follows the last ']': "[::1]:9000" gives ":9000".
  // Otherwise it is the text from the last ':', so "bucket:abc" fails. In both cases the whole
  // text, port included, is then unescaped.
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Fail(Error::New("missing ']' in host"));
    std::string_view port = host.substr(close + 1);
    if (!validOptionalPort(port)) {
      return Fail(Error::New(fmt::format("invalid port {} after host", Quote(port))));
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon);
    if (!validOptionalPort(port)) {
      return Fail(Error::New(fmt::format("invalid port {} after host", Quote(port))));
    }
  }
  return unescape(host, true);
}

Result<uri> parseRaw(std::string_view raw) {
  for (char c : raw) {
    // Any byte below 0x20 or DEL rejects the text before any splitting is done.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Fail(Error::New("net/url: invalid control character in URL"));
    }
  }
  uri u;
  std::string_view rest = raw;
  // The scheme: a letter, then letters, digits, "+", "-" or "."; anything
  // else before the colon means there is no scheme at all.
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (std::isalpha(static_cast<unsigned char>(c))) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail(Error::New("missing protocol scheme"));
      u.scheme = std::string(raw.substr(0, i));
      rest = raw.substr(i + 1);
    }
    break;
  }
  // The query is dropped; only the part before '?' is used.
  rest = rest.substr(0, rest.find('?'));
  // With a scheme and no leading '/', the text is opaque and returns with empty host and path.
  // Without a scheme, a colon in the first segment is an error, as with "1a:b/c".
  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) return u;  // opaque: no host, no path
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Fail(Error::New("first path segment in URL cannot contain colon"));
    }
  }
  if ((!u.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    // Any userinfo up to the last '@' is dropped.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      authority = authority.substr(at + 1);
    }
    auto host = parseHost(authority);
    if (!host) return Fail(host.error());
    u.host = std::move(*host);
  }
  // Any invalid escape in the path fails the whole parse.
  auto path = unescape(rest, false);
  if (!path) return Fail(path.error());
  u.path = std::move(*path);
  return u;
}

// The standard parse with its error in the standard form.
Result<uri> parseURI(std::string_view text) {
  // The fragment is removed before parsing, so parse errors quote only the text before '#'.
  std::string_view head = text.substr(0, text.find('#'));
  auto u = parseRaw(head);
  if (!u) {
    return Fail(
        Error::WithCause(fmt::format("parse {}: {}", Quote(head), u.error().Text()), u.error()));
  }
  // The fragment is only checked for valid escapes; its decoded text is discarded.
  if (size_t hash = text.find('#'); hash != std::string_view::npos) {
    if (auto frag = unescape(text.substr(hash + 1), false); !frag) {
      return Fail(Error::WithCause(fmt::format("parse {}: {}", Quote(text), frag.error().Text()),
                                   frag.error()));
    }
  }
  return u;
}

// Decoded once more as a path segment; the text as it was when that fails.
std::string pathUnescapeOrKeep(const std::string& s) {
  // A second decoding after parseRaw's: "%2541" becomes "%41" there and "A" here.
  auto d = unescape(s, false);
  return d ? *d : s;
}

std::string trimmed(const std::string& s) { return std::string(TrimSpace(s)); }

}  // namespace

Result<parsedEndpoint> newLocalEndpoint(const std::string& path) {
  std::string expanded = expandTilde(path);
  // A path that is absolute after tilde expansion is only cleaned; any other path is joined to the
  // working directory.
  if (!expanded.empty() && expanded[0] == '/') {
    return parsedEndpoint{di::kEndpointLocal, platform::fs::Clean(expanded), "", ""};
  }
  // A 4096-byte buffer; getcwd fails if the directory name does not fit, and that error is
  // returned.
  std::string cwd(4096, '\0');
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    Error cause = Error::New(std::strerror(errno));
    return Fail(Error::WithCause(
        fmt::format("resolve local path {}: {}", Quote(path), cause.Text()), cause));
  }
  // Shrinks the string to the NUL that getcwd wrote.
  cwd.resize(std::strlen(cwd.c_str()));
  return parsedEndpoint{di::kEndpointLocal, platform::fs::Clean(cwd + "/" + expanded), "", ""};
}

Result<parsedEndpoint> parseEndpointURI(const std::string& text) {
  const std::string t = trimmed(text);
  if (t.empty()) return Fail(Error::New("endpoint URI is required"));
  // Texts without "://" never reach the URI parser, so "s3:bucket" is taken as a local path.
  if (t.find("://") == std::string::npos) return newLocalEndpoint(t);
  auto u = parseURI(t);
  if (!u) {
    return Fail(Error::WithCause(fmt::format("parse endpoint {}: {}", Quote(t), u.error().Text()),
                                 u.error()));
  }
  const std::string scheme = ToLowerASCII(u->scheme);
  if (scheme == "s3") {
    std::string path = u->path;
    if (!path.empty() && path[0] == '/') path.erase(0, 1);
    std::string bucket = u->host;
    if (bucket.empty()) {
      size_t slash = path.find('/');
      bucket = path.substr(0, slash);
      path = slash == std::string::npos ? "" : path.substr(slash + 1);
      if (bucket.empty()) {
        return Fail(Error::New(fmt::format("s3 URI {} requires a bucket name", Quote(t))));
      }
    }
    std::string prefix = pathUnescapeOrKeep(path);
    prefix.erase(0, prefix.find_first_not_of('/') == std::string::npos
                        ? prefix.size()
                        : prefix.find_first_not_of('/'));
    return parsedEndpoint{di::kEndpointS3, "", bucket, prefix};
  }
  if (scheme == "file" || scheme.empty()) {
    std::string local;
    if (!u->host.empty() && !u->path.empty()) {
      local = "//" + u->host + u->path;
    } else if (u->path.empty()) {
      local = u->host.empty() ? t : u->host;
    } else {
      local = u->path;
    }
    return newLocalEndpoint(pathUnescapeOrKeep(local));
  }
  // The error shows the scheme as it was written.
  return Fail(Error::New(fmt::format("unsupported endpoint scheme {} in {}", Quote(u->scheme), t)));
}

std::string resolveAuthMode(const endpointFlags& f) {
  // An explicit mode wins even when both keys are given.
  if (!f.AuthMode.empty()) return f.AuthMode;
  if (!f.AccessKey.empty() && !f.SecretKey.empty()) return "static";
  return "auto";
}

Error validateS3Flags(const endpointFlags& f, const std::string& side) {
  auto parsed = parseEndpointURI(f.URI);
  if (!parsed) return parsed.error();
  // Local endpoints need no flags, so they pass here.
  if (parsed->Kind != di::kEndpointS3) return Error();
  // A value of only whitespace counts as missing.
  auto blank = [](const std::string& s) { return TrimSpace(s).empty(); };
  // Missing flags are collected so one error lists them all; for "static" with nothing set, the
  // list is the endpoint, access key and secret key flags of that side.
  std::vector<std::string> missing;
  if (blank(f.Endpoint)) missing.push_back(fmt::format("--{}-endpoint", side));
  const std::string mode = resolveAuthMode(f);
  if (mode == "static") {
    if (blank(f.AccessKey)) missing.push_back(fmt::format("--{}-access-key", side));
    if (blank(f.SecretKey)) missing.push_back(fmt::format("--{}-secret-key", side));
  } else if (mode == "keyring") {
    if (blank(f.SecretRef)) missing.push_back(fmt::format("--{}-secret-ref", side));
  } else if (mode == "web-identity" || mode == "assume-role") {
    if (blank(f.RoleARN)) missing.push_back(fmt::format("--{}-role-arn", side));
  } else if (mode != "env" && mode != "profile" && mode != "iam" && mode != "anonymous" &&
             mode != "auto") {
    // An unknown mode fails at once, before any missing flags are reported.
    return Error::New(fmt::format(
        "--{}-auth must be one of: static, env, profile, iam, assume-role, web-identity, "
        "anonymous, auto, keyring",
        side));
  }
  if (missing.empty()) return Error();
  return Error::New(fmt::format("{} endpoint {} requires flags: {}", side, Quote(f.URI),
                                fmt::join(missing, ", ")));
}

Result<di::EndpointConfig> buildEndpointConfig(const endpointFlags& f, const std::string& side) {
  auto parsed = parseEndpointURI(f.URI);
  if (!parsed) {
    return Fail(Error::WithCause(fmt::format("{} endpoint: {}", side, parsed.error().Text()),
                                 parsed.error()));
  }
  di::EndpointConfig cfg;
  cfg.Kind = parsed->Kind;
  cfg.Bucket = parsed->Bucket;
  cfg.Prefix = parsed->Prefix;
  if (cfg.Kind == di::kEndpointS3) {
    cfg.Endpoint = f.Endpoint;
    cfg.AccessKey = f.AccessKey;
    cfg.SecretKey = f.SecretKey;
    cfg.SessionToken = f.SessionToken;
    cfg.Region = f.Region;
    cfg.Secure = f.Secure;
    cfg.DisableKeepAlive = f.DisableKeepAlive;
    cfg.AuthMode = resolveAuthMode(f);
    cfg.Profile = f.Profile;
    cfg.RoleARN = f.RoleARN;
    cfg.RoleSession = f.RoleSession;
    cfg.TokenFile = f.TokenFile;
    cfg.SecretRef = f.SecretRef;
    // Only an empty string fails here; unlike validateS3Flags, whitespace alone is not treated as
    // missing.
    if (cfg.Endpoint.empty()) {
      return Fail(Error::New(fmt::format("{} endpoint address is required for {}", side, f.URI)));
    }
  } else {
    // Local endpoints carry only the root; every credential field stays at its default.
    cfg.Root = parsed->Root;
  }
  return cfg;
}

Result<Duration> parseRelativeDuration(const std::string& text) {
  const std::string t = trimmed(text);
  if (t.empty()) return Fail(Error::New("empty duration"));
  Duration d{0};
  const char unit = t.back();
  // 'd' and 'w' are handled here because ParseDuration does not take them; any other text goes to
  // ParseDuration.
  if (unit == 'd' || unit == 'w') {
    const std::string number = t.substr(0, t.size() - 1);
    char* end = nullptr;
    errno = 0;
    double n = number.empty() ? 0 : std::strtod(number.c_str(), &end);
    // Rejects trailing text, NaN and leading whitespace (which strtod would otherwise skip); "inf"
    // parses and is clamped to the maximum below.
    if (number.empty() || end != number.c_str() + number.size() || std::isnan(n) ||
        std::isspace(static_cast<unsigned char>(number[0]))) {
      return Fail(Error::New(fmt::format("invalid duration {}", Quote(t))));
    }
    // Nanoseconds are 3.6e12 per hour: "1.5d" is 1.5 × 24 × 3.6e12 = 1.296e14 ns (36h), and "2w"
    // is 1.2096e15 ns.
    double ns = n * (unit == 'd' ? 24.0 : 168.0) * 3.6e12;
    // Just under the int64 limit of about 9.22e18, so the cast never overflows and larger spans
    // clamp to max or min.
    constexpr double kMax = 9.2e18;
    d = ns >= kMax    ? Duration::max()
        : ns <= -kMax ? Duration::min()
                      : Duration(static_cast<int64_t>(ns));
  } else {
    auto parsed = ParseDuration(t);
    if (!parsed) return Fail(parsed.error());
    d = *parsed;
  }
  // "0d" and "-1d" both fail here, as does any non-positive ParseDuration result.
  if (d <= Duration::zero()) {
    return Fail(Error::New(fmt::format("duration must be positive, got {}", Quote(t))));
  }
  return d;
}

Result<std::optional<ports::VersionFilter>> parseVersionMode(const std::string& text) {
  const std::string t = trimmed(text);
  // No filter means only the latest versions are taken.
  if (t.empty() || t == "latest") return std::optional<ports::VersionFilter>();
  if (t == "all") return std::optional<ports::VersionFilter>(ports::VersionFilter{"all", {}, {}});
  if (t.starts_with("since:")) {
    auto at = ParseRFC3339(t.substr(6));
    if (!at) {
      return Fail(Error::WithCause(
          fmt::format("invalid --version-mode since timestamp: {} (expected RFC3339 format)",
                      at.error().Text()),
          at.error()));
    }
    return std::optional<ports::VersionFilter>(ports::VersionFilter{"since", *at, {}});
  }
  if (t.starts_with("asof:")) {
    const std::string rest = t.substr(5);
    // An "asof:" value is tried first as a timestamp and then as a relative age such as "30d",
    // which is stored in the filter's third field.
    if (auto at = ParseRFC3339(rest)) {
      return std::optional<ports::VersionFilter>(ports::VersionFilter{"asof", *at, {}});
    }
    auto age = parseRelativeDuration(rest);
    if (!age) {
      return Fail(Error::WithCause(
          fmt::format("invalid --version-mode asof value {}: {} (expected an RFC3339 timestamp "
                      "or a positive duration like 12h, 30d, 2w)",
                      Quote(rest), age.error().Text()),
          age.error()));
    }
    return std::optional<ports::VersionFilter>(ports::VersionFilter{"asof", {}, *age});
  }
  if (t.starts_with("match:")) {
    // The removed syntax gets a pointed error instead of the generic unknown-mode one.
    return Fail(
        Error::New("--version-mode match:<regexp> was removed; use --match <regexp> instead"));
  }
  return Fail(
      Error::New(fmt::format("unknown --version-mode {} (expected: latest, all, since:<RFC3339>, "
                             "asof:<RFC3339|duration>)",
                             Quote(t))));
}

Result<std::string> parseMatchExpr(const std::string& text) {
  const std::string t = trimmed(text);
  if (t.empty()) return std::string();
  RE2::Options opts;
  // A bad pattern is reported only through the returned error, not by RE2's own logging.
  opts.set_log_errors(false);
  RE2 re(t, opts);
  if (!re.ok()) {
    Error cause = Error::New(fmt::format("error parsing regexp: {}: {}", re.error(), Quote(t)));
    return Fail(Error::WithCause("invalid --match regexp: " + cause.Text(), cause));
  }
  // The compiled regexp is only a check and is dropped; callers get the trimmed text.
  return t;
}

}  // namespace velkor::cmd
