// S3 client set-up for one endpoint: the pooled HTTP transport with its fixed
// limits, a transport wrapper that remembers the server's clock, the upload
// body wrappers that count what was really sent, and the error every failed
// S3 upload is reported as.
#pragma once

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>

#include "platform/error.hpp"
#include "platform/io.hpp"
#include "platform/s3/client.hpp"
#include "platform/s3/http.hpp"
#include "platform/time.hpp"

namespace velkor::s3 {

// The transport of one endpoint (see TransportOptions for the limits); with
// `disable_keep_alive` every request opens a fresh connection and nothing is
// pooled.
std::shared_ptr<platform::s3::Transport> DefaultTransport(bool disable_keep_alive);

// Creates the client of one endpoint ("host" or "host:port"). A null
// transport means DefaultTransport(disable_keep_alive).
Result<std::shared_ptr<platform::s3::Client>> NewClient(
    const std::string& endpoint, const std::string& access_key, const std::string& secret_key,
    const std::string& session_token, const std::string& region, bool secure,
    bool disable_keep_alive, std::shared_ptr<platform::s3::Transport> transport,
    const std::string& auth_mode, const std::string& profile, const std::string& role_arn,
    const std::string& role_session, const std::string& token_file);

// Wraps a transport and keeps the newest "Date" header of any response.
// Thread-safe.
class DateCapturingTransport : public platform::s3::Transport {
 public:
  explicit DateCapturingTransport(std::shared_ptr<platform::s3::Transport> base)
      : base_(std::move(base)) {}
  Result<platform::s3::HttpResponse> RoundTrip(const Context& ctx,
                                               platform::s3::HttpRequest& req) override;
  // The last date captured; false before any.
  std::pair<Instant, bool> LastServerDate() const;

 private:
  std::shared_ptr<platform::s3::Transport> base_;
  mutable std::shared_mutex mu_;
  Instant last_;
  bool ok_ = false;
};

// Counts the bytes an upload body handed to the transport. The counters are
// atomic: Written may be asked from another thread than the one reading.
// Borrows the body.
class CountingReader : public Reader {
 public:
  explicit CountingReader(Reader& body) : reader_(body) {}
  IoResult Read(std::span<char> buf) override;
  // Bytes sent, without those that came with a failed read when `upload_err`
  // is a failure other than end of stream.
  int64_t Written(const Error& upload_err) const;

 protected:
  Reader& reader_;
  std::atomic<int64_t> count_{0};
  std::atomic<int64_t> partial_{0};
};

// A CountingReader over a seekable body; rewinding to the start (as a retry
// does) starts the count again.
class SeekableCountingReader : public CountingReader, public Seeker {
 public:
  SeekableCountingReader(Reader& body, Seeker& seeker) : CountingReader(body), seeker_(seeker) {}
  Result<int64_t> Seek(int64_t offset, Whence whence) override;

 private:
  Seeker& seeker_;
};

// The seekable wrapper when `body` can seek, else the plain one.
std::unique_ptr<CountingReader> NewCountingReader(Reader& body);

// What a failed S3 upload reports. Found with As<PartialUploadError>(err);
// the cause stays reachable through Is/As.
struct PartialUploadError {
  int64_t Bytes = 0;
  int64_t Declared = 0;
  Error Err;
};
Error NewPartialUploadError(int64_t bytes, int64_t declared, Error cause);

}  // namespace velkor::s3
