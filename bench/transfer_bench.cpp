// Throughput of the transfer engine on its hot path: one worker copying a
// 1 GiB object through the single-upload processor, from a source that
// generates bytes into a destination that discards them, beside OpenSSL's own
// MD5 over the same bytes. The engine hashes every byte on the way, so MD5 is
// the floor; the ratio of the two shows what the engine adds.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/fakes.hpp"
#include "transfer/domain/service/worker/worker.hpp"

namespace velkor {
namespace {

constexpr int64_t kObjectSize = int64_t{1} << 30;

// 1 MiB of varied bytes, repeated to make the object.
const std::string& Pattern() {
  static const std::string p = [] {
    std::string s(1 << 20, '\0');
    uint32_t x = 2463534242u;
    for (char& c : s) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    return s;
  }();
  return p;
}

class GeneratedStream : public ReadCloser {
 public:
  explicit GeneratedStream(int64_t size) : left_(size) {}
  IoResult Read(std::span<char> buf) override {
    if (left_ == 0) return {0, ErrEOF()};
    const std::string& p = Pattern();
    size_t n = std::min({buf.size(), static_cast<size_t>(left_), p.size() - off_});
    std::memcpy(buf.data(), p.data() + off_, n);
    off_ = (off_ + n) % p.size();
    left_ -= static_cast<int64_t>(n);
    return {n, Error()};
  }
  Error Close() override { return Error(); }

 private:
  int64_t left_;
  size_t off_ = 0;
};

class GeneratingSource : public testing::FakeSource {
 public:
  Result<ports::OpenedObject> Open(const Context&, const std::string& key,
                                   std::optional<ports::ByteRange>) override {
    ports::OpenedObject o;
    o.Body = std::make_unique<GeneratedStream>(kObjectSize);
    o.Header.Key = key;
    o.Header.Size = kObjectSize;
    return o;
  }
};

// Reads the body as an HTTP client would, in 256 KiB slices, and drops it.
class DiscardingSink : public testing::FakeSink {
 public:
  Result<ports::ObjectHeader> Put(const Context&, const std::string& key, Reader& content,
                                  int64_t size, const ports::StringMap&, const ports::StringMap&,
                                  bool) override {
    std::vector<char> buf(256 * 1024);
    int64_t total = 0;
    while (true) {
      IoResult r = content.Read(buf);
      total += static_cast<int64_t>(r.n);
      if (r.err) {
        if (Is(r.err, ErrEOF())) break;
        return Fail(r.err);
      }
    }
    if (total != size) return Fail(Error::New("short body"));
    ports::ObjectHeader h;
    h.Key = key;
    h.Size = total;
    return h;
  }
  Error WriteChecksum(const Context&, const std::string&, const std::string& md5) override {
    last_md5 = md5;
    return Error();
  }
  std::string last_md5;
};

void BM_SingleUploadOneWorker(benchmark::State& state) {
  model::WorkerDeps deps;
  deps.RunID = "bench";
  deps.Tasks = std::make_shared<testing::FakeTaskRepository>();
  deps.Source = std::make_shared<GeneratingSource>();
  auto sink = std::make_shared<DiscardingSink>();
  deps.Sink = sink;
  deps.Observ = std::make_shared<testing::FakeObservability>();
  deps.MultipartThreshold = int64_t{1} << 40;
  deps.Parallel = 1;
  model::Task task;
  task.RunID = deps.RunID;
  task.Key = "big.bin";
  task.VersionID = "null";
  task.Size = kObjectSize;
  task.Action = model::kActionCopy;
  auto pool = worker::NewWorker();
  for (auto _ : state) {
    auto queue = std::make_shared<model::TaskQueue>(1);
    queue->Send(task);
    queue->Close();
    auto results = pool->Run(Context::Background(), deps, queue);
    while (auto r = results->Recv()) {
      if (r->Err) state.SkipWithError(r->Err.Text().c_str());
    }
    benchmark::DoNotOptimize(sink->last_md5);
  }
  state.SetBytesProcessed(state.iterations() * kObjectSize);
}
BENCHMARK(BM_SingleUploadOneWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_OpenSslMd5(benchmark::State& state) {
  const std::string& p = Pattern();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    for (int64_t done = 0; done < kObjectSize; done += static_cast<int64_t>(p.size())) {
      EVP_DigestUpdate(ctx, p.data(), p.size());
    }
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * kObjectSize);
}
BENCHMARK(BM_OpenSslMd5)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
}  // namespace velkor

BENCHMARK_MAIN();
