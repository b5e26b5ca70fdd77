// A scripted HTTP server on a free loopback port, for tests that need a
// peer answering in a way the real test servers don't (metadata endpoints,
// S3 replies moto doesn't give, connection counting). Register handlers on
// server() before Start(); the server stops when the stub dies.
#pragma once

#include <httplib.h>

#include <string>
#include <thread>

namespace velkor::testing {

class HttpStub {
 public:
  HttpStub() = default;
  ~HttpStub() { Stop(); }
  HttpStub(const HttpStub&) = delete;
  HttpStub& operator=(const HttpStub&) = delete;

  httplib::Server& server() { return server_; }
  // Listens on 127.0.0.1 and returns once the server accepts connections.
  void Start();
  void Stop();
  int Port() const { return port_; }
  // "127.0.0.1:PORT" and "http://127.0.0.1:PORT".
  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Url() const { return "http://" + Endpoint(); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace velkor::testing
