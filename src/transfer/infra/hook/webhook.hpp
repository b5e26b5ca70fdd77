// Webhooks: a JSON POST to every configured URL when a run succeeds or fails.
//
// A webhook URL's path and query (and any user:password in it) are often the
// secret that grants access to the receiver, so errors name a URL only by its
// scheme, host and port. TLS peers are always verified; every attempt is
// bounded by the adapter's time-out.
//
// Thread-safety: the adapter holds no mutable state after construction; the
// transport is safe for concurrent use.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/s3/http.hpp"
#include "platform/time.hpp"
#include "transfer/domain/ports/hook.hpp"

namespace velkor::hook {

// The compact JSON body sent for an event ("text", "run_id", "status", ...).
// Fails only for a duration that JSON cannot hold (NaN, infinities).
Result<std::string> WebhookBody(const ports::HookEvent& event);

// The form of a webhook URL that errors may show: "scheme://host[:port]".
std::string RedactURL(std::string_view url);

class WebhookAdapter : public ports::HookPort {
 public:
  // `timeout` bounds one attempt from sending to the end of the reply;
  // `sleep` pauses `retry_delay` between the two attempts (its context is
  // never cancelled, so the pause is not cut short).
  WebhookAdapter(std::vector<std::string> urls, std::shared_ptr<platform::s3::Transport> client,
                 Duration timeout, Duration retry_delay, Sleeper sleep);

  // Posts on "success" and "error" only. Each URL is tried once more after a
  // transport error or a status of 500 and above; the failures of all URLs
  // come back joined, one per line.
  Error Fire(const Context& ctx, const ports::HookEvent& event) override;

 private:
  Error Post(const Context& ctx, const std::string& url, const std::string& body) const;

  std::vector<std::string> urls_;
  std::shared_ptr<platform::s3::Transport> client_;
  Duration timeout_;
  Duration retry_delay_;
  Sleeper sleep_;
};

// The webhooks' HTTP client: curl with the standard proxy variables, TLS
// peers verified against the ordinary CA bundle (not the S3 one).
std::shared_ptr<platform::s3::Transport> NewWebhookTransport();

// An adapter with that client, a 10-second time-out per attempt and a 2-second pause before the
// retry.
std::shared_ptr<WebhookAdapter> NewWebhookAdapter(std::vector<std::string> urls);

}  // namespace velkor::hook
