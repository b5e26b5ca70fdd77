// A test-only program that runs one sync between two folders with the real
// adapters, so tests can kill a run in the middle and resume it.
//
//   velkor_test_driver STATE SRC DST RUN_ID [--resume] [--incremental]
//                      [--parallel N] [--read-bps N]
//
// Exits 0 when the run succeeded, 1 with the error on stderr otherwise.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/sync_harness.hpp"

int main(int argc, char** argv) {
  using namespace velkor;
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
    } else if (a == "--read-bps" && i + 1 < argc) {
      opts.TargetReadBPS = std::atoll(argv[++i]);
    } else {
      std::fprintf(stderr, "unknown flag %s\n", a.c_str());
      return 2;
    }
  }
  auto source = testing::NewFolderSource(src);
  auto sink = testing::NewFolderSink(dst);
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
