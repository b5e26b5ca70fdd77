#include "support/http_stub.hpp"

namespace velkor::testing {

void HttpStub::Start() {
  server_.set_keep_alive_max_count(100000);
  // Stopping waits for idle keep-alive connections to time out.
  server_.set_keep_alive_timeout(1);
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::yield();
}

void HttpStub::Stop() {
  if (!thread_.joinable()) return;
  server_.stop();
  thread_.join();
}

}  // namespace velkor::testing
