/*
 * Runs moto_server as a child process on a free loopback port and waits until it answers, for
 * tests that need a local S3 and IAM endpoint. StartWith forks the server with its output sent to
 * a temp log, then polls Answers until the server responds or a 60 s deadline passes. If the child
 * exits early, StartWith tries again on a new port, up to three times. A pid_ above zero marks a
 * live child: Start refuses to run while it is set, Reset needs it, and Stop clears it.
 * SharedMotoServer starts one server per process, and MotoEnvironment ties its stop to the end of
 * the test run.
 */
#include "support/moto_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "support/process.hpp"

namespace velkor::testing {

namespace {

// Whether the server answers; TLS servers are asked without verification,
// since this only probes readiness.
bool Answers(int port, bool tls) {
  // With TLS the probe is only a TCP connect, so readiness means the port accepts connections, not
  // that HTTP is served yet.
  if (tls) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
  }
  // Each probe is bounded by a 1 s connect and a 2 s read timeout, so a hung server cannot stall
  // the polling loop; only a 200 counts as ready.
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(1, 0);
  c.set_read_timeout(2, 0);
  auto r = c.Get("/moto-api/");
  return r && r->status == 200;
}

}  // namespace

Error MotoServer::Start(const std::map<std::string, std::string>& env) {
  Options o;
  o.env = env;
  return StartWith(o);
}

Error MotoServer::StartWith(const Options& options) {
  if (pid_ > 0) return Error::New("moto_server already running");
  // TLS needs both files; a certificate without a key, or a key without a certificate, gives a
  // plain HTTP server.
  tls_ = !options.cert_file.empty() && !options.key_file.empty();
  // Each attempt picks a fresh port, because another process can take the chosen port before moto
  // binds it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = FreeLoopbackPort();
    std::vector<std::string> argv = {"moto_server", "-H", "127.0.0.1", "-p", std::to_string(port_)};
    if (tls_) {
      argv.insert(argv.end(), {"-c", options.cert_file, "-k", options.key_file});
    }
    // These pointers point into argv's strings, so argv must live until exec; execvpe needs the
    // closing nullptr.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // execvpe replaces the whole environment with envp, so the child sees exactly these entries
    // and nothing else from the test process.
    std::vector<std::string> envs = CleanEnvironment(options.env);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The test's pid and the port both go into the log name, so parallel test processes and
    // retries write to different files; O_TRUNC empties a reused path.
    log_path_ = (std::filesystem::temp_directory_path() /
                 ("velkor-moto-" + std::to_string(getpid()) + "-" + std::to_string(port_) + ".log"))
                    .string();
    // O_CLOEXEC closes the originals at exec, while the dup2 copies on descriptors 0 to 2 survive
    // it, so moto inherits no stray descriptors.
    int log_fd = open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // The server dies with the test process, even when the test crashes.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      // If the parent died before prctl ran, no death signal would ever arrive; a changed parent
      // pid catches that case and ends the child.
      if (getppid() != parent) _exit(127);
      dup2(null_fd, 0);
      dup2(log_fd, 1);
      dup2(log_fd, 2);
      execvpe("moto_server", args.data(), envp.data());
      // Reached only when exec fails; _exit skips the atexit handlers and stdio buffers copied
      // from the test process.
      _exit(127);
    }
    // The parent closes its copies whether or not fork succeeded, so no descriptor leaks on either
    // path.
    close(log_fd);
    close(null_fd);
    if (pid_ < 0) {
      pid_ = -1;
      return Error::New(std::string("fork: ") + std::strerror(errno));
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // A child that has exited is reaped here and pid_ is reset, so the next attempt starts
      // clean.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited = true;
        pid_ = -1;
        break;
      }
      if (Answers(port_, tls_)) return Error();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A server that is still running but never answered is killed, and its log is removed, before
    // returning.
    if (!exited) {
      Stop();
      return Error::New("moto_server did not answer within 60 s");
    }
    // The port was taken in between; try another.
  }
  // Reached only after three early exits; Stop was not called, so the named log from the last
  // attempt is still there.
  return Error::New("moto_server exited at start (see " + log_path_ + ")");
}

std::string MotoServer::Endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

std::string MotoServer::Url() const {
  return std::string(tls_ ? "https://" : "http://") + Endpoint();
}

// Clears moto's state without restarting it; curl's -f turns an HTTP error into a nonzero exit,
// and -k accepts a self-signed TLS certificate.
Error MotoServer::Reset() {
  if (pid_ <= 0) return Error::New("moto_server is not running");
  std::vector<std::string> argv = {"curl", "-sf", "-k", "-X", "POST", Url() + "/moto-api/reset"};
  auto r = RunProcess(argv);
  if (!r) return r.error();
  if (r->exit_code != 0) return Error::New("moto reset failed: " + r->err);
  return Error();
}

// Sends SIGTERM and polls up to 50 times at 100 ms, about 5 s; a survivor then gets SIGKILL and a
// blocking wait, so no zombie remains. Setting pid_ to -1 makes a repeated Stop do nothing.
void MotoServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::error_code ec;
  std::filesystem::remove(log_path_, ec);
}

Result<std::pair<std::string, std::string>> MotoServer::CreateIamKeys() {
  static const char* kScript = R"(
import sys, json, boto3
iam = boto3.client("iam", endpoint_url=sys.argv[1], region_name="us-east-1",
                   aws_access_key_id="AKIDBOOTSTRAP", aws_secret_access_key="bootstrap", verify=False)
iam.create_user(UserName="velkor")
iam.put_user_policy(UserName="velkor", PolicyName="all", PolicyDocument=json.dumps({
  "Version": "2012-10-17",
  "Statement": [{"Effect": "Allow", "Action": "*", "Resource": "*"}]}))
k = iam.create_access_key(UserName="velkor")["AccessKey"]
print(k["AccessKeyId"]); print(k["SecretAccessKey"])
)";
  // The script gets the server URL as argv[1] and prints the key id and the secret on two lines;
  // the empty CA bundle and verify=False let it talk to a TLS server with an unverified
  // certificate.
  auto r = RunProcess({"python3", "-c", kScript, Url()}, "", {{"AWS_CA_BUNDLE", ""}});
  if (!r) return Fail(r.error());
  if (r->exit_code != 0) return Fail(Error::New("create IAM keys: " + r->err));
  // The text before the first newline is the key id, and the rest, with trailing CR and LF
  // removed, is the secret.
  size_t nl = r->out.find('\n');
  std::string ak = r->out.substr(0, nl);
  std::string sk = r->out.substr(nl + 1);
  while (!sk.empty() && (sk.back() == '\n' || sk.back() == '\r')) sk.pop_back();
  return std::make_pair(ak, sk);
}

MotoServer& SharedMotoServer() {
  static MotoServer server;
  static std::once_flag once;
  // call_once starts the server at most once per process, even when several threads call this; a
  // failed start is reported as a test failure, and the unstarted server is still returned.
  std::call_once(once, [] {
    // The variable sets moto's minimum upload part size to 1024, so multipart tests can use small
    // parts.
    Error err = server.Start({{"S3_UPLOAD_PART_MIN_SIZE", "1024"}});
    if (err) ADD_FAILURE() << "start moto_server: " << err.Text();
  });
  return server;
}

// Starting here puts the startup cost and any failure before the first test rather than inside
// one.
void MotoEnvironment::SetUp() { (void)SharedMotoServer(); }

void MotoEnvironment::TearDown() { SharedMotoServer().Stop(); }

}  // namespace velkor::testing
