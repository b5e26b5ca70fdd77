/*
 * Sets up one S3 endpoint's client and the wrappers used around uploads. NewClient uses
 * DefaultTransport when none is given, builds credentials over that same transport, and hands both
 * to ps3::Client::New. DateCapturingTransport records the server's Date header under a shared
 * mutex. The counting readers track the bytes handed to the transport, so a failed upload can be
 * reported as a PartialUploadError with the count actually sent.
 */
#include "transfer/infra/s3/client.hpp"

#include <fmt/format.h>

#include <mutex>

#include "transfer/infra/s3/credentials.hpp"

namespace velkor::s3 {

namespace ps3 = platform::s3;

std::shared_ptr<ps3::Transport> DefaultTransport(bool disable_keep_alive) {
  ps3::TransportOptions o;
  o.disable_keep_alive = disable_keep_alive;
  // With keep-alive off, the idle-pool limits and the idle time-out are zeroed and HTTP/2 is no
  // longer forced, so no connection outlives its request.
  if (disable_keep_alive) {
    o.max_idle_total = 0;
    o.max_idle_per_host = 0;
    o.idle_timeout = Duration(0);
    o.force_http2 = false;
  }
  return ps3::NewCurlTransport(o);
}

Result<std::shared_ptr<ps3::Client>> NewClient(
    const std::string& endpoint, const std::string& access_key, const std::string& secret_key,
    const std::string& session_token, const std::string& region, bool secure,
    bool disable_keep_alive, std::shared_ptr<ps3::Transport> transport,
    const std::string& auth_mode, const std::string& profile, const std::string& role_arn,
    const std::string& role_session, const std::string& token_file) {
  if (!transport) transport = DefaultTransport(disable_keep_alive);
  CredentialConfig cfg{auth_mode, access_key,   secret_key, session_token, profile,
                       role_arn,  role_session, token_file, endpoint,      region};
  // The STS and role-endpoint requests made for credentials go over the client's own transport.
  auto creds = BuildCredentials(cfg, transport);
  if (!creds) return Fail(Wrap(creds.error(), "build credentials"));
  ps3::ClientOptions o;
  o.creds = std::move(*creds);
  o.secure = secure;
  o.transport = std::move(transport);
  o.region = region;
  return ps3::Client::New(endpoint, std::move(o));
}

Result<ps3::HttpResponse> DateCapturingTransport::RoundTrip(const Context& ctx,
                                                            ps3::HttpRequest& req) {
  auto resp = base_->RoundTrip(ctx, req);
  if (resp) {
    // A response without a parseable Date leaves the last captured value unchanged.
    if (auto t = ps3::ParseHttpDate(resp->headers.Get("Date"))) {
      std::unique_lock lock(mu_);
      last_ = *t;
      ok_ = true;
    }
  }
  return resp;
}

std::pair<Instant, bool> DateCapturingTransport::LastServerDate() const {
  std::shared_lock lock(mu_);
  return {last_, ok_};
}

IoResult CountingReader::Read(std::span<char> buf) {
  IoResult r = reader_.Read(buf);
  if (r.n > 0) count_ += static_cast<int64_t>(r.n);
  // partial_ holds only the size of the latest read, and only when that read carried a non-EOF
  // error; any other read clears it. Example: reads of 100 and then 40 with an I/O error give
  // count 140, partial 40 and Written(err) 100.
  if (r.err && !Is(r.err, ErrEOF()) && r.n > 0) {
    partial_ = static_cast<int64_t>(r.n);
  } else {
    partial_ = 0;
  }
  return r;
}

int64_t CountingReader::Written(const Error& upload_err) const {
  int64_t n = count_;
  int64_t p = partial_;
  if (upload_err && !Is(upload_err, ErrEOF()) && p != 0) n -= p;
  return n;
}

Result<int64_t> SeekableCountingReader::Seek(int64_t offset, Whence whence) {
  auto pos = seeker_.Seek(offset, whence);
  // Only a rewind to offset 0 from the start resets both counters; other seeks keep them.
  if (pos && offset == 0 && whence == Whence::kStart) {
    count_ = 0;
    partial_ = 0;
  }
  return pos;
}

std::unique_ptr<CountingReader> NewCountingReader(Reader& body) {
  if (auto* s = dynamic_cast<Seeker*>(&body)) {
    return std::make_unique<SeekableCountingReader>(body, *s);
  }
  return std::make_unique<CountingReader>(body);
}

Error NewPartialUploadError(int64_t bytes, int64_t declared, Error cause) {
  std::string text;
  // Without a cause the text just reports the bytes sent; with a declared size it appends "sent X
  // of Y".
  if (!cause) {
    text = fmt::format("partial upload: {} bytes sent", bytes);
  } else if (declared > 0) {
    text = fmt::format("{} (sent {} of {} bytes)", cause.Text(), bytes, declared);
  } else {
    text = cause.Text();
  }
  std::vector<Error> causes;
  if (cause) causes.push_back(cause);
  return Error::Typed(PartialUploadError{bytes, declared, cause}, std::move(text),
                      std::move(causes));
}

}  // namespace velkor::s3
