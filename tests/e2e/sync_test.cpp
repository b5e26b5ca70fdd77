// `velkor sync` as a user runs it: the built program as a child process over
// real folders, a real state file and an S3 server on loopback.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/io.hpp"
#include "support/moto_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "transfer/infra/s3/client.hpp"

namespace velkor {
namespace {

namespace stdfs = std::filesystem;

// Every test runs this built executable as a child process, from the directory given by the
// VELKOR_BINARY_DIR macro.
const std::string kVelkorBin = std::string(VELKOR_BINARY_DIR) + "/velkor";

// Lines of the run's event log whose type is `type`.
int CountEvents(const stdfs::path& log, const std::string& type) {
  // Counts lines holding the compact `"type":"<type>"` form, at most once per line. This depends
  // on each event being one JSON line with no spaces around the colon. A log that cannot be opened
  // counts as 0.
  std::ifstream in(log);
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"type\":\"" + type + "\"") != std::string::npos) ++n;
  }
  return n;
}

class VelkorSyncE2ETest : public ::testing::Test {
 protected:
  // Each test starts with one top-level file and one nested file, so a copy has to recreate
  // subfolders. b.bin (3000 bytes) is above the 1024-byte multipart threshold in the S3 test,
  // while a.txt (5 bytes) is below it.
  void SetUp() override {
    tmp_.Write("src/a.txt", "alpha");
    tmp_.Write("src/deep/b.bin", std::string(3000, 'b'));
  }
  // Adds the binary, the subcommand, a state file and a logs folder inside the temp dir, so runs
  // within one test share state while tests stay isolated. Callers check the Result first and the
  // exit code second.
  Result<testing::ProcessResult> Sync(std::vector<std::string> args) {
    std::vector<std::string> argv = {kVelkorBin,     "sync",
                                     "--state-path", tmp_.str() + "/state.db",
                                     "--logs-dir",   tmp_.str() + "/logs"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::RunProcess(argv);
  }
  testing::TempDir tmp_;
};

// The first run copies both files and logs one task_finished for each, which makes 2.
TEST_F(VelkorSyncE2ETest, FolderToFolderThenNothingLeftToCopy) {
  const std::string src = tmp_.str() + "/src", dst = tmp_.str() + "/dst";
  auto first = Sync({"--source", src, "--destination", dst, "--run-id", "first"});
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_EQ(first->exit_code, 0) << first->err;
  EXPECT_NE(first->out.find("RUN COMPLETED"), std::string::npos) << first->out;
  EXPECT_EQ(tmp_.Read("dst/a.txt"), "alpha");
  EXPECT_EQ(tmp_.Read("dst/deep/b.bin"), std::string(3000, 'b'));
  // Each copy gets a checksum sidecar next to it, compared here with a fixed hex text.
  EXPECT_EQ(tmp_.Read("dst/a.txt.md5"), "2c1743a391305fbf367df8e4f069f9f9");
  EXPECT_EQ(CountEvents(tmp_.path() / "logs" / "first.jsonl", "task_finished"), 2);

  // The second run uses the same state and folders, so it finds nothing to copy: no task_finished,
  // at least one sync_completed, and --silent leaves stdout empty.
  auto second = Sync({"--source", src, "--destination", dst, "--run-id", "second", "--silent"});
  ASSERT_TRUE(second);
  ASSERT_EQ(second->exit_code, 0) << second->err;
  EXPECT_EQ(second->out, "");
  EXPECT_EQ(CountEvents(tmp_.path() / "logs" / "second.jsonl", "task_finished"), 0);
  EXPECT_GE(CountEvents(tmp_.path() / "logs" / "second.jsonl", "sync_completed"), 1);
}

// --parallel 0 must be rejected before anything is opened: exit code 1, the error first on stderr,
// and no usage text.
TEST_F(VelkorSyncE2ETest, ValidationFailureExitsOne) {
  auto r = Sync(
      {"--source", tmp_.str() + "/src", "--destination", tmp_.str() + "/dst", "--parallel", "0"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 1);
  EXPECT_TRUE(r->err.starts_with("Error: --parallel must be greater than zero\n")) << r->err;
  EXPECT_EQ(r->err.find("Usage:"), std::string::npos);
  EXPECT_NE(r->err.find("command failed: --parallel must be greater than zero"), std::string::npos);
  // Nothing was opened or written.
  EXPECT_FALSE(stdfs::exists(tmp_.path() / "state.db"));
  EXPECT_FALSE(stdfs::exists(tmp_.path() / "dst"));
}

// The missing source makes the run fail. With a status server on a free port and a one-second
// drain, the process must still exit with 1 and run the hooks in the order start, error, finally.
TEST_F(VelkorSyncE2ETest, FailedRunFiresErrorHooksAndDrainsTheStatusServer) {
  const std::string hooks = tmp_.str() + "/hooks.log";
  // Each hook appends its phase and status. The empty status at start leaves the trailing space in
  // "start \n".
  const std::string record = "echo \"$VELKOR_PHASE $VELKOR_STATUS\" >> " + hooks;
  auto r = Sync({"--source", tmp_.str() + "/missing", "--destination", tmp_.str() + "/dst",
                 "--silent", "--run-id", "broken", "--status-addr",
                 "127.0.0.1:" + std::to_string(testing::FreeLoopbackPort()), "--drain-timeout", "1",
                 "--on-start", record, "--on-error", record, "--on-finally", record});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 1) << r->err;
  EXPECT_EQ(tmp_.Read("hooks.log"), "start \nerror failed\nfinally failed\n");
}

// plan verify reads the copies back using run v1's state.
TEST_F(VelkorSyncE2ETest, PlanVerifyReadsTheCopiesBack) {
  const std::string dst = tmp_.str() + "/dst";
  auto sync =
      Sync({"--source", tmp_.str() + "/src", "--destination", dst, "--run-id", "v1", "--silent"});
  ASSERT_TRUE(sync);
  ASSERT_EQ(sync->exit_code, 0) << sync->err;
  const std::vector<std::string> verify = {kVelkorBin, "plan",         "verify",
                                           "--run-id", "v1",           "--destination",
                                           dst,        "--state-path", tmp_.str() + "/state.db",
                                           "--brief"};
  auto ok = testing::RunProcess(verify);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->exit_code, 0) << ok->out << ok->err;
  // "ALPHA" has the same length as "alpha", so only the content differs from the recorded copy,
  // and verify must fail with exit code 1.
  tmp_.Write("dst/a.txt", "ALPHA");
  auto bad = testing::RunProcess(verify);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->exit_code, 1);
  EXPECT_NE(bad->err.find("command failed: "), std::string::npos) << bad->err;
}

// Runs sync on a second thread and polls /status. --drain-timeout 3 keeps the page up after the
// run so the poller can see it complete.
TEST_F(VelkorSyncE2ETest, StatusPageAnswersWhileDraining) {
  const int port = testing::FreeLoopbackPort();
  // Written by the child thread and read only after join.
  std::optional<Result<testing::ProcessResult>> result;
  std::thread child([&] {
    result = Sync({"--source", tmp_.str() + "/src", "--destination", tmp_.str() + "/dst",
                   "--silent", "--run-id", "watched", "--status-addr",
                   "127.0.0.1:" + std::to_string(port), "--drain-timeout", "3"});
  });
  httplib::Client client("127.0.0.1", port);
  // A short connect timeout keeps tries made before the server listens cheap.
  client.set_connection_timeout(std::chrono::milliseconds(200));
  std::string body;
  // The run itself is short; the page stays up for the drain time after it.
  for (int i = 0; i < 100 && body.find("\"completed\"") == std::string::npos; ++i) {
    if (auto res = client.Get("/status"); res && res->status == 200) body = res->body;
    if (body.find("\"completed\"") == std::string::npos) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  child.join();
  ASSERT_TRUE(result.has_value() && *result);
  EXPECT_EQ((*result)->exit_code, 0) << (*result)->err;
  // Parsing without exceptions gives a discarded value on bad JSON, which the next assertion
  // reports along with the body.
  auto status = nlohmann::json::parse(body, nullptr, false);
  ASSERT_FALSE(status.is_discarded()) << body;
  EXPECT_EQ(status["run_id"], "watched");
  EXPECT_EQ(status["status"], "completed") << body;
}

// Uploads the folder to a bucket on the shared S3 server, then copies that prefix back into a new
// folder.
TEST_F(VelkorSyncE2ETest, FolderToS3AndBack) {
  auto& moto = testing::SharedMotoServer();
  ASSERT_TRUE(moto.Running());
  // Reset clears objects left by other tests; a false error means success.
  ASSERT_FALSE(moto.Reset());
  auto client = s3::NewClient(moto.Endpoint(), "test", "test", "", "us-east-1", false, false,
                              nullptr, "static", "", "", "", "");
  ASSERT_TRUE(client) << client.error().Text();
  ASSERT_FALSE((*client)->MakeBucket(Context::Background(), "e2e"));

  const std::vector<std::string> s3_dest = {"--destination",
                                            "s3://e2e/backup/",
                                            "--destination-endpoint",
                                            moto.Endpoint(),
                                            "--destination-access-key",
                                            "test",
                                            "--destination-secret-key",
                                            "test",
                                            "--destination-secure=false",
                                            "--destination-region",
                                            "us-east-1"};
  // A 1024-byte threshold sends b.bin (3000 bytes) as a multipart upload and a.txt as a single
  // part.
  std::vector<std::string> up = {"--source", tmp_.str() + "/src",     "--brief", "--run-id",
                                 "up",       "--multipart-threshold", "1024"};
  up.insert(up.end(), s3_dest.begin(), s3_dest.end());
  auto r = Sync(up);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->exit_code, 0) << r->out << r->err;
  // The secret key is never shown.
  EXPECT_EQ(r->out.find("test\n"), std::string::npos);

  // The object is read with the test's own client, so the check does not depend on velkor's
  // download path. The relative path is kept under "backup/".
  auto obj = (*client)->GetObject(Context::Background(), "e2e", "backup/deep/b.bin", {});
  ASSERT_TRUE(obj) << obj.error().Text();
  auto body = ReadAll(**obj);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, std::string(3000, 'b'));

  // And back from the bucket into a new folder.
  auto down = Sync({"--source", "s3://e2e/backup", "--source-endpoint", moto.Endpoint(),
                    "--source-access-key", "test", "--source-secret-key", "test",
                    "--source-secure=false", "--source-region", "us-east-1", "--destination",
                    tmp_.str() + "/back", "--silent", "--run-id", "down"});
  // The download names the prefix without a trailing slash, unlike the upload's "backup/", and
  // must still find both objects.
  ASSERT_TRUE(down);
  ASSERT_EQ(down->exit_code, 0) << down->err;
  EXPECT_EQ(tmp_.Read("back/a.txt"), "alpha");
  EXPECT_EQ(tmp_.Read("back/deep/b.bin"), std::string(3000, 'b'));
}

}  // namespace
}  // namespace velkor
