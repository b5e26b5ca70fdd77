/*
 * Sends run summaries to webhook URLs. For the success and error phases, Fire builds one JSON body
 * with WebhookBody and posts it to every URL through Post, then joins the errors. Post parses each
 * URL with ParseTarget, which moves any user information into a Basic Authorization header, and
 * labels its errors with the RedactURL form so that credentials and paths stay out of messages.
 * Each attempt gets its own timeout. A transport failure or a 5xx status is retried once after
 * retry_delay_; other statuses are not.
 */
#include "transfer/infra/hook/webhook.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/json.hpp"
#include "platform/quote.hpp"
#include "platform/s3/sigv4.hpp"
#include "platform/strings.hpp"
#include "transfer/infra/hook/command.hpp"

namespace velkor::hook {

namespace {

namespace http = platform::s3;

// "1.5 KiB": binary units, one decimal.
std::string BinarySize(int64_t bytes) {
  constexpr int64_t kUnit = 1024;
  // Negative counts also take this branch and print as plain bytes.
  if (bytes < kUnit) return fmt::format("{} B", bytes);
  int64_t div = kUnit;
  int exp = 0;
  // Example: 1536 bytes gives n=1, so the loop never runs, div=1024 and the result is "1.5 KiB".
  // 3145728 bytes runs the loop once (div=1048576, exp=1) and gives "3.0 MiB".
  for (int64_t n = bytes / kUnit; n >= kUnit; n /= kUnit) {
    div *= kUnit;
    ++exp;
  }
  return fmt::format("{:.1f} {}iB", static_cast<double>(bytes) / static_cast<double>(div),
                     "KMGTPE"[exp]);
}

// Go's Duration.Round: halves away from zero, saturating.
Duration Round(Duration d, Duration m) {
  // m must be positive. In C++, r takes the sign of n, so it is flipped for negative durations
  // below.
  int64_t n = d.count(), u = m.count();
  int64_t r = n % u;
  auto less_than_half = [u](int64_t x) {
    // Doubling x in unsigned arithmetic cannot overflow, even when x is near int64 max.
    return static_cast<uint64_t>(x) + static_cast<uint64_t>(x) < static_cast<uint64_t>(u);
  };
  if (n < 0) {
    r = -r;
    if (less_than_half(r)) return Duration(n + r);
    // Guards n - u + r from going below int64 min; past that limit the result saturates. Example:
    // -1.5 s rounded to seconds gives r=0.5 s, which is not less than half, so the result is -2 s.
    if (n >= std::numeric_limits<int64_t>::min() + (u - r)) return Duration(n - u + r);
    return Duration(std::numeric_limits<int64_t>::min());
  }
  // Example: 1,499,999,999 ns to seconds gives 2r < u, so 1 s; 1,500,000,000 ns gives r exactly
  // half, which rounds up to 2 s.
  if (less_than_half(r)) return Duration(n - r);
  if (n <= std::numeric_limits<int64_t>::max() - (u - r)) return Duration(n + u - r);
  return Duration(std::numeric_limits<int64_t>::max());
}

// Seconds as a duration text: to the millisecond below one second, else to
// the second ("350ms", "2m5s").
std::string SummaryDuration(double seconds) {
  double ns = seconds * 1e9;
  int64_t n = 0;
  // NaN becomes zero, and values beyond about ±9.2e18 ns saturate, because casting an out-of-range
  // double to int64 is undefined.
  if (std::isnan(ns)) {
    n = 0;
  } else if (ns >= 9.2e18) {
    n = std::numeric_limits<int64_t>::max();
  } else if (ns <= -9.2e18) {
    n = std::numeric_limits<int64_t>::min();
  } else {
    n = static_cast<int64_t>(ns);
  }
  Duration d(n);
  // Example: 0.3504 s is 350,400,000 ns, which rounds to 350ms; 125.4 s rounds to 2m5s.
  d = d < std::chrono::seconds(1) ? Round(d, std::chrono::milliseconds(1))
                                  : Round(d, std::chrono::seconds(1));
  return DurationString(d);
}

std::string SummaryLine(const ports::HookEvent& event, const ports::HookStats& stats) {
  // An empty Status falls back to the phase, so the line still says how the run ended.
  std::string line =
      fmt::format("Velkor run `{}` {}: {} objects ({}) transferred in {}, {} failures", event.RunID,
                  event.Status.empty() ? event.Phase : event.Status, stats.ObjectsTransferred,
                  BinarySize(stats.BytesTransferred), SummaryDuration(stats.DurationSeconds),
                  stats.ObjectsFailed);
  if (event.Error) line += ": " + event.Error.Text();
  return line;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // OR-ing in 0x20 folds 'A'-'F' to lowercase, so both cases map to 10-15. This is only reached
  // after IsHexDigit has passed.
  return (c | 0x20) - 'a' + 10;
}

Result<std::string> PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Rejects a '%' with fewer than two characters after it: "a%4" fails, while "a%41" decodes to
    // "aA".
    if (i + 2 >= s.size() || !IsHexDigit(s[i + 1]) || !IsHexDigit(s[i + 2])) {
      return Fail(Error::New("invalid escape in URL user information"));
    }
    out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
    i += 2;
  }
  return out;
}

// A webhook URL made ready to send: user information moves out of the URL
// into a Basic authorization header, as HTTP clients do, so that the
// transport (and its error texts) never hold it.
struct webhookTarget {
  std::string url;
  std::string authorization;
};

Result<webhookTarget> ParseTarget(std::string_view raw) {
  // Spaces, control characters and DEL reject the whole URL before it is split.
  for (char c : raw) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
      return Fail(Error::New("invalid character in URL"));
    }
  }
  size_t se = raw.find("://");
  if (se == std::string_view::npos) return Fail(Error::New("URL has no scheme"));
  // The scheme is compared in lowercase and written back into t.url in lowercase.
  std::string scheme = ToLowerASCII(raw.substr(0, se));
  if (scheme != "http" && scheme != "https") {
    return Fail(Error::New("unsupported protocol scheme " + Quote(scheme)));
  }
  std::string_view rest = raw.substr(se + 3);
  // The authority ends at the first '/', '?' or '#'; the tail keeps the path, query and fragment
  // unchanged.
  size_t ae = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, ae);
  std::string_view tail = ae == std::string_view::npos ? std::string_view() : rest.substr(ae);
  webhookTarget t;
  // rfind takes the last '@', and the user ends at the first ':', so "u:p@ss@host" gives user "u"
  // and password "p@ss".
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    size_t colon = userinfo.find(':');
    auto user = PercentDecode(userinfo.substr(0, colon));
    if (!user) return Fail(user.error());
    // With no colon the password is empty, and the header encodes "user:".
    auto pass = PercentDecode(colon == std::string_view::npos ? std::string_view()
                                                              : userinfo.substr(colon + 1));
    if (!pass) return Fail(pass.error());
    t.authorization = "Basic " + http::Base64(*user + ":" + *pass);
    authority = authority.substr(at + 1);
  }
  t.url = scheme + "://" + std::string(authority) + std::string(tail);
  // SplitUrl only checks that the rebuilt URL is usable; the parts it returns are discarded.
  if (auto parts = http::SplitUrl(t.url); !parts) return Fail(parts.error());
  return t;
}

bool SafeForDisplay(std::string_view s) {
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_' || c == ':' || c == '[' || c == ']' || c == '%';
    if (!ok) return false;
  }
  // An empty scheme or host counts as undisplayable, so the caller falls back to the placeholder.
  return !s.empty();
}

}  // namespace

std::string RedactURL(std::string_view url) {
  size_t se = url.find("://");
  if (se != std::string_view::npos) {
    std::string_view scheme = url.substr(0, se);
    std::string_view rest = url.substr(se + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      authority = authority.substr(at + 1);
    }
    // Any character outside the allowed set, or an empty part, gives the placeholder instead of
    // echoing the raw text.
    if (SafeForDisplay(scheme) && SafeForDisplay(authority)) {
      return ToLowerASCII(scheme) + "://" + std::string(authority);
    }
  }
  return "(unreadable URL)";
}

Result<std::string> WebhookBody(const ports::HookEvent& event) {
  // An event without stats reports zero for every count and duration.
  ports::HookStats stats = event.Stats.value_or(ports::HookStats{});
  // JSON has no NaN or infinity, so such a duration is refused before any field is built.
  if (!std::isfinite(stats.DurationSeconds)) {
    return Fail(Error::New("json: unsupported value: " + FormatSeconds(stats.DurationSeconds)));
  }
  // ordered_json writes the keys in the order they are set here.
  nlohmann::ordered_json p;
  p["text"] = SummaryLine(event, stats);
  p["run_id"] = event.RunID;
  p["status"] = event.Status;
  p["source"] = event.SourceURI;
  p["destination"] = event.DestURI;
  p["objects_total"] = stats.ObjectsTotal;
  p["objects_transferred"] = stats.ObjectsTransferred;
  p["objects_skipped"] = stats.ObjectsSkipped;
  p["objects_failed"] = stats.ObjectsFailed;
  p["bytes_transferred"] = stats.BytesTransferred;
  p["duration_seconds"] = stats.DurationSeconds;
  p["finished_at"] = event.FinishedAt.RFC3339();
  if (event.Error) p["error"] = event.Error.Text();
  return DumpJSON(p);
}

WebhookAdapter::WebhookAdapter(std::vector<std::string> urls,
                               std::shared_ptr<platform::s3::Transport> client, Duration timeout,
                               Duration retry_delay, Sleeper sleep)
    : urls_(std::move(urls)),
      client_(std::move(client)),
      timeout_(timeout),
      retry_delay_(retry_delay),
      sleep_(std::move(sleep)) {}

Error WebhookAdapter::Fire(const Context& ctx, const ports::HookEvent& event) {
  // Only the two final phases notify; start and object events return no error without posting.
  if (event.Phase != "success" && event.Phase != "error") return Error();
  if (urls_.empty()) return Error();
  auto body = WebhookBody(event);
  if (!body) return Wrap(body.error(), "marshal webhook payload");
  std::vector<Error> errs;
  // Every URL is tried even after one fails, so one bad endpoint does not stop the notices to the
  // others.
  for (const std::string& url : urls_) errs.push_back(Post(ctx, url, *body));
  return Join(std::move(errs));
}

Error WebhookAdapter::Post(const Context& ctx, const std::string& url,
                           const std::string& body) const {
  // Built from the redacted form, so even a parse failure's message carries no credentials.
  const std::string what = "notify " + RedactURL(url);
  auto target = ParseTarget(url);
  if (!target) return Wrap(target.error(), what);

  auto attempt = [&](bool& retryable) -> Error {
    // Each attempt gets its own timeout under ctx, so the retry has the full timeout_ again.
    auto [actx, cancel] = WithTimeout(ctx, timeout_);
    http::HttpRequest req;
    req.method = "POST";
    req.url = target->url;
    req.headers.Set("Content-Type", "application/json");
    if (!target->authorization.empty()) req.headers.Set("Authorization", target->authorization);
    req.body = body;
    auto resp = client_->RoundTrip(actx, req);
    if (!resp) {
      // cancel is called on every path, so each attempt's timer is released before returning.
      cancel();
      retryable = true;
      return Wrap(resp.error(), what);
    }
    // Reading the reply to its end lets the connection be used again; a
    // failure while reading it does not change the outcome.
    char buf[16 * 1024];
    for (;;) {
      IoResult r = resp->body->Read(buf);
      // Any read result with an error ends the loop, the end of the body included.
      if (r.err) break;
    }
    (void)resp->body->Close();
    cancel();
    if (resp->status >= 200 && resp->status <= 299) return Error();
    // 4xx replies are final; only 5xx replies, like transport failures, earn a second attempt.
    retryable = resp->status >= 500;
    return Error::New(fmt::format("{}: unexpected status {}", what, resp->status));
  };

  bool retryable = false;
  Error err = attempt(retryable);
  if (!err || !retryable) return err;
  (void)sleep_(Context::Background(), retry_delay_);
  return attempt(retryable);
}

std::shared_ptr<platform::s3::Transport> NewWebhookTransport() {
  http::TransportOptions options;
  // Turns off the AWS CA bundle for webhook hosts.
  options.use_aws_ca_bundle = false;
  return http::NewCurlTransport(options);
}

std::shared_ptr<WebhookAdapter> NewWebhookAdapter(std::vector<std::string> urls) {
  // Allows 10 s per attempt, with a 2 s pause before the single retry.
  return std::make_shared<WebhookAdapter>(std::move(urls), NewWebhookTransport(),
                                          std::chrono::seconds(10), std::chrono::seconds(2),
                                          RealSleeper());
}

}  // namespace velkor::hook
