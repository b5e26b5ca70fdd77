// A test-only program that runs one sync between two folders with the real
// adapters, so tests can kill a run in the middle and resume it.
//
//   velkor_test_driver STATE SRC DST RUN_ID [--resume] [--incremental]
//                      [--parallel N] [--read-bps N]
//
// SRC and DST are folders, or "s3://bucket/prefix" on the S3 server named by
// VELKOR_TEST_S3_ENDPOINT ("host:port", plain HTTP, any keys).
// Exits 0 when the run succeeded, 1 with the error on stderr otherwise.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/s3/adapters.hpp"
#include "support/sync_harness.hpp"
#include "transfer/infra/s3/client.hpp"
#include "transfer/infra/s3/sink.hpp"
#include "transfer/infra/s3/source.hpp"

namespace {

using namespace velkor;

struct S3Location {
  std::string bucket, prefix;
};

std::optional<S3Location> ParseS3(const std::string& uri) {
  if (uri.rfind("s3://", 0) != 0) return std::nullopt;
  std::string rest = uri.substr(5);
  size_t slash = rest.find('/');
  if (slash == std::string::npos) return S3Location{rest, ""};
  return S3Location{rest.substr(0, slash), rest.substr(slash + 1)};
}

Result<std::shared_ptr<platform::s3::Client>> TestClient() {
  const char* endpoint = std::getenv("VELKOR_TEST_S3_ENDPOINT");
  if (endpoint == nullptr) return Fail(Error::New("VELKOR_TEST_S3_ENDPOINT is not set"));
  return s3::NewClient(endpoint, "test", "test", "", "us-east-1", false, false, nullptr, "static",
                       "", "", "", "");
}

Result<std::shared_ptr<ports::SourcePort>> OpenSource(const std::string& uri) {
  auto loc = ParseS3(uri);
  if (!loc) return testing::NewFolderSource(uri);
  auto c = TestClient();
  if (!c) return Fail(c.error());
  return std::shared_ptr<ports::SourcePort>(
      s3::NewSource(platform::s3::NewS3ClientAdapter(*c), loc->bucket, loc->prefix));
}

Result<std::shared_ptr<ports::SinkPort>> OpenSink(const std::string& uri) {
  auto loc = ParseS3(uri);
  if (!loc) return testing::NewFolderSink(uri);
  auto c = TestClient();
  if (!c) return Fail(c.error());
  return std::shared_ptr<ports::SinkPort>(s3::NewSink(loc->bucket, loc->prefix,
                                                      platform::s3::NewS3ClientAdapter(*c),
                                                      platform::s3::NewS3CoreAdapter(*c), false));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s STATE SRC DST RUN_ID [flags]\n", argv[0]);
    return 2;
  }
  const std::string state = argv[1], src = argv[2], dst = argv[3], run_id = argv[4];
  auto opts = testing::DefaultSyncOptions(run_id, src, dst);
  for (int i = 5; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--resume") {
      opts.Resume = true;
    } else if (a == "--incremental") {
      opts.Incremental = true;
    } else if (a == "--parallel" && i + 1 < argc) {
      opts.Parallel = std::atoi(argv[++i]);
    } else if (a == "--multipart-threshold" && i + 1 < argc) {
      opts.MultipartThreshold = std::atoll(argv[++i]);
    } else if (a == "--read-bps" && i + 1 < argc) {
      opts.TargetReadBPS = std::atoll(argv[++i]);
    } else {
      std::fprintf(stderr, "unknown flag %s\n", a.c_str());
      return 2;
    }
  }
  auto source = OpenSource(src);
  auto sink = OpenSink(dst);
  if (!source || !sink) {
    std::fprintf(stderr, "endpoints: %s%s\n", source ? "" : source.error().Text().c_str(),
                 sink ? "" : sink.error().Text().c_str());
    return 1;
  }
  auto h = testing::SyncHarness::Open(state, *source, *sink);
  if (!h) {
    std::fprintf(stderr, "open: %s\n", h.error().Text().c_str());
    return 1;
  }
  Error err = (*h)->Sync.Run(Context::Background(), opts);
  if (err) {
    std::fprintf(stderr, "sync: %s\n", err.Text().c_str());
    return 1;
  }
  return 0;
}
