// Starts moto_server (the S3/STS/IAM test server of the machine's Python) on
// a free loopback port, waits until it answers, resets it between tests and
// stops it by PID. Every S3 test uses it:
//
//   velkor::testing::MotoServer moto;
//   ASSERT_TRUE(moto.Start({{"S3_UPLOAD_PART_MIN_SIZE", "1024"}}).ok());
//   ... moto.Endpoint() ...   // "127.0.0.1:PORT"
//   moto.Reset();             // between tests
//
// or share one server per test process with SharedMotoServer() (see below).
// The server's environment has AWS_* removed; the caller's overrides apply.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <utility>

#include "platform/error.hpp"

namespace velkor::testing {

class MotoServer {
 public:
  struct Options {
    std::map<std::string, std::string> env;
    // With both set, the server speaks HTTPS.
    std::string cert_file;
    std::string key_file;
  };

  MotoServer() = default;
  ~MotoServer() { Stop(); }
  MotoServer(const MotoServer&) = delete;
  MotoServer& operator=(const MotoServer&) = delete;

  Error Start(const std::map<std::string, std::string>& env = {});
  Error StartWith(const Options& options);
  // "127.0.0.1:PORT".
  std::string Endpoint() const;
  // "http://127.0.0.1:PORT" (or https).
  std::string Url() const;
  int Port() const { return port_; }
  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // Wipes every bucket, user and key (POST /moto-api/reset).
  Error Reset();
  // Terminates the server (SIGTERM, then SIGKILL) and reaps it.
  void Stop();

  // Creates an IAM user with an allow-all policy and an access key; used when
  // the server checks signatures (INITIAL_NO_AUTH_ACTION_COUNT). Returns the
  // access key and the secret key.
  Result<std::pair<std::string, std::string>> CreateIamKeys();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  bool tls_ = false;
  std::string log_path_;
};

// The one server of this test process, started at the first call (with
// S3_UPLOAD_PART_MIN_SIZE=1024) and stopped when the process ends. Tests call
// Reset() on it in SetUp. Call it from the test's main thread: the server is
// tied to the thread that started it and ends with it.
MotoServer& SharedMotoServer();

// Starts the shared server before the first test and stops it after the last:
//   ::testing::AddGlobalTestEnvironment(new velkor::testing::MotoEnvironment);
class MotoEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace velkor::testing
