// Throughput of the folder endpoints on the hot path of folder-to-folder runs:
// listing a folder of 100,000 small files (objects per second, each read once
// for its MD5), Put of small files with their sidecars (objects per second),
// and Put of a 1 GiB file with its MD5 (bytes per second) beside `cp`
// followed by `md5sum` of the same file.
//
// The files live under /tmp (VELKOR_BENCH_DIR overrides) and are removed at
// exit. Caches are warm after the first iteration, as in a repeated run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/os/os.hpp"
#include "transfer/infra/fs/folder_fixture.hpp"
#include "transfer/infra/fs/sink.hpp"
#include "transfer/infra/fs/source.hpp"

namespace velkor::fs {
namespace {

namespace stdfs = std::filesystem;

constexpr int kSmallFiles = 100'000;
constexpr int64_t kBigSize = int64_t{1} << 30;

// One scratch folder for the whole run, removed at exit.
class Scratch {
 public:
  static Scratch& Get() {
    static Scratch s;
    return s;
  }
  const std::string& dir() const { return dir_; }

  // A folder of kSmallFiles files of 100 to 4,195 bytes, made once.
  const std::string& SmallTree() {
    if (small_.empty()) {
      small_ = dir_ + "/small";
      stdfs::create_directories(small_);
      std::string body(4200, 'x');
      for (int i = 0; i < kSmallFiles; ++i) {
        body[i % body.size()] = static_cast<char>('a' + i % 26);
        const std::string path = small_ + "/f" + std::to_string(i) + ".dat";
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(body.data(), 1, 100 + (i * 37) % 4096, f);
        std::fclose(f);
      }
    }
    return small_;
  }

  // A 1 GiB file of varied bytes, made once.
  const std::string& BigFile() {
    if (big_.empty()) {
      big_ = dir_ + "/big.src";
      FILE* f = std::fopen(big_.c_str(), "wb");
      std::string block(1 << 20, '\0');
      for (int64_t done = 0; done < kBigSize; done += static_cast<int64_t>(block.size())) {
        for (size_t i = 0; i < block.size(); i += 64) block[i] = static_cast<char>(done >> 20 ^ i);
        std::fwrite(block.data(), 1, block.size(), f);
      }
      std::fclose(f);
    }
    return big_;
  }

 private:
  Scratch() {
    const char* base = std::getenv("VELKOR_BENCH_DIR");
    std::string tmpl = std::string(base != nullptr ? base : "/tmp") + "/velkor-bench-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir_ = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    stdfs::remove_all(dir_, ec);
  }
  std::string dir_, small_, big_;
};

void BM_ListSmallFiles(benchmark::State& state) {
  const std::string& root = Scratch::Get().SmallTree();
  RealAdapters a;
  auto source = *NewSource(root, a.paths, a.crypto, a.os, a.io);
  for (auto _ : state) {
    // The planner's shape: the lister sends into a bounded queue that another
    // task drains.
    Chan<ports::ObjectHeader> out(1024);
    int64_t seen = 0;
    std::thread consumer([&] {
      while (auto h = out.Recv()) seen += h->Size > 0;
    });
    Error err = source->List(Context::Background(), {}, out);
    out.Close();
    consumer.join();
    if (err || seen != kSmallFiles) state.SkipWithError("listing failed");
  }
  state.SetItemsProcessed(state.iterations() * kSmallFiles);
}
BENCHMARK(BM_ListSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PutBigFileWithMd5(benchmark::State& state) {
  const std::string& src = Scratch::Get().BigFile();
  const std::string root = Scratch::Get().dir() + "/put";
  RealAdapters a;
  auto sink = *NewSink(root, a.paths, a.os, a.io, a.crypto);
  for (auto _ : state) {
    auto file = platform::os::File::OpenFile(src, O_RDONLY);
    auto h = sink->Put(Context::Background(), "big.bin", **file, kBigSize, {}, {}, true);
    if (!h || h->Size != kBigSize) state.SkipWithError("put failed");
    state.PauseTiming();
    stdfs::remove(root + "/big.bin");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kBigSize);
}
BENCHMARK(BM_PutBigFileWithMd5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Put of many small bodies, each with its sidecar, as a worker pool does for
// a folder of small files.
void BM_PutSmallFilesWithSidecar(benchmark::State& state) {
  constexpr int kFiles = 10'000;
  const std::string body(2048, 's');
  RealAdapters a;
  int round = 0;
  for (auto _ : state) {
    const std::string root = fmt::format("{}/small-put-{}", Scratch::Get().dir(), round++);
    auto sink = *NewSink(root, a.paths, a.os, a.io, a.crypto);
    for (int i = 0; i < kFiles; ++i) {
      StringReader r(body);
      const std::string key = fmt::format("d{}/f{}", i % 100, i);
      auto h = sink->Put(Context::Background(), key, r, 2048, {}, {}, true);
      if (!h || sink->WriteChecksum(Context::Background(), key, h->ETag)) {
        state.SkipWithError("put failed");
        break;
      }
    }
    state.PauseTiming();
    stdfs::remove_all(root);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_PutSmallFilesWithSidecar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CpThenMd5sum(benchmark::State& state) {
  const std::string& src = Scratch::Get().BigFile();
  const std::string dst = Scratch::Get().dir() + "/cp.dst";
  ::setenv("VELKOR_BENCH_SRC", src.c_str(), 1);
  ::setenv("VELKOR_BENCH_DST", dst.c_str(), 1);
  for (auto _ : state) {
    if (std::system("cp -- \"$VELKOR_BENCH_SRC\" \"$VELKOR_BENCH_DST\" && "
                    "md5sum -- \"$VELKOR_BENCH_SRC\" >/dev/null") != 0) {
      state.SkipWithError("cp or md5sum failed");
    }
    state.PauseTiming();
    stdfs::remove(dst);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kBigSize);
}
BENCHMARK(BM_CpThenMd5sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace velkor::fs

BENCHMARK_MAIN();
