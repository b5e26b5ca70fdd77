// Merging the configuration file into a command's flags.
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "config/config.hpp"

namespace velkor::config {

namespace {

// Copies configuration values onto flags without overriding the command line: each setter treats
// an unset value (empty text, empty optional, empty list) as nothing to merge and writes only to
// flags that pass Applies.
class Merger {
 public:
  // Keeps a reference, so the FlagSet must outlive the Merger.
  explicit Merger(FlagSet& flags) : flags_(flags) {}

  // An empty string is treated as unset, so the file has no way to set a text flag to the empty
  // string.
  void Text(const std::string& name, const std::string& v) {
    if (!v.empty()) Scalar(name, v);
  }
  void Bool(const std::string& name, const std::optional<bool>& v) {
    // A present false is still merged, so the file can switch off a flag whose default is true.
    if (v) Scalar(name, *v ? "true" : "false");
  }
  template <class Int>
  void Integer(const std::string& name, const std::optional<Int>& v) {
    if (v) Scalar(name, std::to_string(*v));
  }
  void Float(const std::string& name, const std::optional<double>& v) {
    if (v) Scalar(name, FormatFloat(*v));
  }
  // One set per element, in order; the first refused element ends the merge.
  Error List(const std::string& name, const std::vector<std::string>& values, const char* what) {
    // Applies is checked once for the whole list, before any element is set.
    if (values.empty() || !Applies(name)) return Error();
    for (const auto& v : values) {
      if (Error err = flags_.Set(name, v)) return Wrap(err, what);
    }
    return Error();
  }
  // Each flag name is the side plus a suffix; the URL goes to the bare side name, e.g. "source"
  // next to "source-region".
  void Endpoint(const std::string& side, const EndpointSection& e) {
    Text(side, e.URL);
    Text(side + "-endpoint", e.Endpoint);
    Text(side + "-access-key", e.AccessKey);
    Text(side + "-secret-key", e.SecretKey);
    Text(side + "-session-token", e.SessionToken);
    Text(side + "-region", e.Region);
    Bool(side + "-secure", e.Secure);
    Bool(side + "-disable-keepalive", e.DisableKeepAlive);
    Text(side + "-auth", e.AuthMode);
    Text(side + "-profile", e.Profile);
    Text(side + "-role-arn", e.RoleARN);
    Text(side + "-role-session", e.RoleSession);
    Text(side + "-secret-ref", e.SecretRef);
  }

 private:
  bool Applies(const std::string& name) const {
    // A flag given on the command line (Changed) keeps its value, and names this command does not
    // define are skipped without error, so one file can serve commands with different flag sets.
    return flags_.Defined(name) && !flags_.Changed(name);
  }
  // A value the flag refuses is dropped: the flag keeps its default.
  void Scalar(const std::string& name, const std::string& value) {
    if (Applies(name)) (void)flags_.Set(name, value);
  }

  FlagSet& flags_;
};

}  // namespace

std::string FormatFloat(double v) {
  // NaN, infinities and zeros get fixed spellings before the digit handling below.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  // The shortest digits that read back to v, as d.ddde±x.
  char buf[64];
  // Example: 1234.5 gives "1.2345e+03", so digits "12345", exp 3, int_len 4 and the result
  // "1234.5"; 100 gives digits "1", exp 2, padded to "100"; 0.00012 gives exp -4, so "0." plus
  // three zeros plus "12".
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  size_t e_pos = sci.find('e');
  std::string digits = sci.substr(0, e_pos);
  if (digits.size() > 1) digits.erase(1, 1);  // drop the point
  // atoi reads the signed exponent after 'e', e.g. "-07" as -7.
  int exp = std::atoi(sci.c_str() + e_pos + 1);

  if (exp < -4 || exp >= 6) {
    std::string mant = digits.substr(0, 1);
    if (digits.size() > 1) mant += "." + digits.substr(1);
    // The exponent has at least two digits: 1e6 gives "1e+06", 1.5e-7 gives "1.5e-07".
    return fmt::format("{}{}e{}{:02d}", sign, mant, exp < 0 ? '-' : '+', std::abs(exp));
  }
  if (exp < 0) return sign + "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  const size_t int_len = static_cast<size_t>(exp) + 1;
  if (digits.size() <= int_len) return sign + digits + std::string(int_len - digits.size(), '0');
  return sign + digits.substr(0, int_len) + "." + digits.substr(int_len);
}

// Sections merge in this fixed order; a failing skip list returns at once and leaves every flag
// after it unmerged, while the notify list's error is the result. Scalar values a flag refuses are
// dropped silently.
Error ApplyToFlags(const File& f, FlagSet& flags) {
  Merger m(flags);
  m.Endpoint("source", f.Source);
  m.Endpoint("destination", f.Destination);
  m.Text("compare-policy", f.Policy.Compare);
  if (Error err = m.List("skip", f.Policy.Skip, "set skip flag")) return err;
  m.Text("match", f.Policy.Match);
  m.Integer("parallel", f.Options.Parallel);
  m.Integer("plan-parallel", f.Options.PlanParallel);
  m.Integer("buffer-multiplier", f.Options.BufferMultiplier);
  m.Integer("multipart-threshold", f.Options.MultipartThreshold);
  m.Bool("override", f.Options.Override);
  m.Bool("skip-tags", f.Options.SkipTags);
  m.Text("unsupported-key-action", f.Options.UnsupportedKeyAction);
  m.Integer("retry", f.Options.Retry);
  m.Text("retry-backoff", f.Options.RetryBackoff);
  m.Bool("ram-conflict-check", f.Options.RamConflictCheck);
  m.Bool("incremental", f.Options.Incremental);
  m.Text("run-id", f.Run.RunID);
  m.Text("state-driver", f.Run.StateDriver);
  m.Text("state-path", f.Run.StatePath);
  m.Text("logs-dir", f.Run.LogsDir);
  m.Bool("ui", f.Output.UI);
  m.Bool("brief", f.Output.Brief);
  m.Bool("silent", f.Output.Silent);
  m.Float("rps", f.RateLimit.RPS);
  m.Integer("read-bps", f.RateLimit.ReadBPS);
  m.Integer("max-inflight", f.RateLimit.MaxInflight);
  m.Text("status-addr", f.Status.Addr);
  m.Integer("drain-timeout", f.Status.DrainTimeout);
  m.Text("version-mode", f.Versioning.Mode);
  m.Bool("object-lock", f.ObjectLock.Enabled);
  m.Text("on-start", f.Hooks.OnStart);
  m.Text("on-success", f.Hooks.OnSuccess);
  m.Text("on-error", f.Hooks.OnError);
  m.Text("on-finally", f.Hooks.OnFinally);
  m.Text("on-key", f.Hooks.OnKey);
  return m.List("notify", f.Hooks.Notify, "set notify flag");
}

}  // namespace velkor::config
