// A small HTTP client transport over libcurl, shaped like Go's RoundTripper:
// one request in, one response out, the response body a stream.
//
// CurlTransport keeps a pool of curl handles per scheme://host:port. Each
// pooled handle keeps its own connection cache, so taking a handle from the
// pool reuses its open connection (keep-alive). A handle is used by one
// request at a time; the pool itself is thread-safe, so many workers may call
// RoundTrip at once.
//
// Bodies stream both ways: an upload pulls from the caller's Reader while curl
// sends, a download is read through HttpResponse::body with at most about
// 1 MiB held in memory. Every wait checks the caller's Context.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/io.hpp"
#include "platform/time.hpp"

namespace velkor::platform::s3 {

// Header list in the order given; names compare without regard to case.
class Headers {
 public:
  void Add(std::string name, std::string value);
  // Replaces every header of that name.
  void Set(std::string name, std::string value);
  void Del(std::string_view name);
  // The first value of that name, or "".
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& All() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

bool EqualFold(std::string_view a, std::string_view b);

struct HttpRequest {
  std::string method = "GET";
  // Full URL; the path is sent exactly as written (no dot-segment folding).
  std::string url;
  Headers headers;
  // The body: `stream` when set (borrowed, exactly `content_length` bytes are
  // read from it), else `body`.
  std::string body;
  Reader* stream = nullptr;
  int64_t content_length = 0;
};

struct HttpResponse {
  int status = 0;
  Headers headers;
  // Never null for a response. Closing it before the end drops the
  // connection instead of returning it to the pool.
  std::unique_ptr<ReadCloser> body;
};

// A response read to the end.
struct BufferedResponse {
  int status = 0;
  Headers headers;
  std::string body;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the request and returns once the response headers are in. Fails for
  // transport faults only; any HTTP status is a response. When the request
  // body's reader fails, that error is returned as it is.
  virtual Result<HttpResponse> RoundTrip(const Context& ctx, HttpRequest& req) = 0;
};

// Sends the request and reads the whole response body (at most `limit` bytes).
Result<BufferedResponse> RoundTripBuffered(Transport& t, const Context& ctx, HttpRequest& req,
                                           size_t limit = 64 << 20);

struct TransportOptions {
  bool disable_keep_alive = false;
  size_t max_idle_total = 256;
  size_t max_idle_per_host = 64;
  Duration dial_timeout = std::chrono::seconds(30);
  Duration tcp_keep_alive = std::chrono::seconds(30);
  Duration idle_timeout = std::chrono::seconds(90);
  Duration expect_continue_timeout = std::chrono::seconds(1);
  // Negotiate HTTP/2 over TLS (plain HTTP stays on HTTP/1.1).
  bool force_http2 = true;
  // CA bundle file; empty = AWS_CA_BUNDLE, SSL_CERT_FILE or CURL_CA_BUNDLE,
  // else the system's. TLS peers are always verified.
  std::string ca_bundle;
  // AWS_CA_BUNDLE names the CA of the S3 service; peers that are not S3
  // (webhooks) leave it out and trust the ordinary bundle.
  bool use_aws_ca_bundle = true;
  // Largest downloaded amount held before the reader takes it.
  size_t max_buffered = 1 << 20;
};

std::shared_ptr<Transport> NewCurlTransport(const TransportOptions& options);

// "scheme://host[:port]" of a URL, lower-cased scheme and host.
std::string UrlOrigin(std::string_view url);

struct UrlParts {
  std::string scheme;     // "http" or "https"
  std::string authority;  // "host" or "host:port"
  std::string host;       // without port or IPv6 brackets
  std::string path;       // "/" when the URL has none; query dropped
};
Result<UrlParts> SplitUrl(std::string_view url);

}  // namespace velkor::platform::s3
