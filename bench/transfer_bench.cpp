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

#include "null_observability.hpp"
#include "transfer/domain/model/task_state.hpp"
#include "transfer/domain/ports/endpoint.hpp"
#include "transfer/domain/ports/observability.hpp"
#include "transfer/domain/service/worker/worker.hpp"

namespace velkor {
namespace {

// 2^30 = 1,073,741,824 bytes, exactly 1024 copies of the 1 MiB pattern, so BM_OpenSslMd5's loop of
// whole-pattern updates covers the same byte count as one copied object.
constexpr int64_t kObjectSize = int64_t{1} << 30;

// 1 MiB of varied bytes, repeated to make the object.
const std::string& Pattern() {
  // Built on the first call as a function-local static and shared afterwards by every stream and
  // by the MD5 benchmark, so both benchmarks hash identical bytes.
  static const std::string p = [] {
    std::string s(1 << 20, '\0');
    // The seed is nonzero, which xorshift needs: a zero state would stay zero and yield only zero
    // bytes.
    uint32_t x = 2463534242u;
    for (char& c : s) {
      // One xorshift32 step with shifts 13, 17 and 5; the low byte of each new state becomes the
      // next character.
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    return s;
  }();
  return p;
}

// Serves `size` bytes by cycling through Pattern(); left_ counts the bytes still owed and off_ is
// the read position inside the pattern.
class GeneratedStream : public ReadCloser {
 public:
  explicit GeneratedStream(int64_t size) : left_(size) {}
  IoResult Read(std::span<char> buf) override {
    // Once every byte has been served, each further read returns zero bytes with EOF.
    if (left_ == 0) return {0, ErrEOF()};
    const std::string& p = Pattern();
    // The smallest of the caller's buffer, the bytes left and the bytes before the pattern's end,
    // so one read never crosses the wrap point; with off_ at 1,048,000 and a 256 KiB buffer, n is
    // 576 and the next read starts at offset 0.
    size_t n = std::min({buf.size(), static_cast<size_t>(left_), p.size() - off_});
    std::memcpy(buf.data(), p.data() + off_, n);
    // Wraps to 0 when a read ends exactly at the end of the pattern.
    off_ = (off_ + n) % p.size();
    left_ -= static_cast<int64_t>(n);
    // The last bytes come back with no error; EOF only arrives on the following call, with n of 0.
    return {n, Error()};
  }
  Error Close() override { return Error(); }

 private:
  int64_t left_;
  size_t off_ = 0;
};

// Serves one generated object; nothing else is asked of it here.
class GeneratingSource : public ports::SourcePort {
 public:
  Error CheckAccess(const Context&) override { return Error(); }
  Result<ports::ObjectLockInfo> GetObjectLock(const Context&, const std::string&,
                                              const std::string&) override {
    return ports::ObjectLockInfo{};
  }
  Error List(const Context&, const ports::ListInput&, Chan<ports::ObjectHeader>&) override {
    return Error();
  }
  // Ignores the byte range; each call returns a fresh stream of the full kObjectSize, so every
  // benchmark iteration reads the object from its start.
  Result<ports::OpenedObject> Open(const Context&, const std::string& key,
                                   std::optional<ports::ByteRange>) override {
    ports::OpenedObject o;
    o.Body = std::make_unique<GeneratedStream>(kObjectSize);
    o.Header.Key = key;
    o.Header.Size = kObjectSize;
    return o;
  }
  Result<ports::OpenedObject> OpenVersion(const Context& ctx, const std::string& key,
                                          const std::string&,
                                          std::optional<ports::ByteRange> range) override {
    // The version id is ignored; every version is the same generated object.
    return Open(ctx, key, range);
  }
  Result<Instant> ServerTime(const Context&) override { return Instant::Now(); }
};

// Returned by the sink's multipart and versioned-checksum members, so a call to any of them ends
// in a failed result rather than passing unnoticed.
Error Unused() { return Error::New("not used by this benchmark"); }

// Reads the body as an HTTP client would, in 256 KiB slices, and drops it.
class DiscardingSink : public ports::SinkPort {
 public:
  Result<ports::ObjectHeader> Put(const Context&, const std::string& key, Reader& content,
                                  int64_t size, const ports::StringMap&, const ports::StringMap&,
                                  bool) override {
    // The 256 KiB buffer bounds every read the engine's reader is asked to fill.
    std::vector<char> buf(256 * 1024);
    int64_t total = 0;
    while (true) {
      IoResult r = content.Read(buf);
      // Bytes are counted before the error check, so data returned together with an error is still
      // included in the total.
      total += static_cast<int64_t>(r.n);
      if (r.err) {
        if (Is(r.err, ErrEOF())) break;
        // Any error other than EOF fails the upload with that same error.
        return Fail(r.err);
      }
    }
    // A body shorter or longer than the declared size fails the transfer, so the benchmark cannot
    // pass on truncated data.
    if (total != size) return Fail(Error::New("short body"));
    ports::ObjectHeader h;
    h.Key = key;
    h.Size = total;
    return h;
  }
  Error WriteChecksum(const Context&, const std::string&, const std::string& md5) override {
    // Kept so the benchmark loop can hand the reported digest to DoNotOptimize; each upload
    // overwrites the previous value.
    last_md5 = md5;
    return Error();
  }
  std::string last_md5;

  Error AbortMultipart(const Context&, const std::string&, const std::string&) override {
    return Unused();
  }
  Result<ports::ObjectHeader> CompleteMultipart(const Context&, const std::string&,
                                                const std::string&,
                                                const std::vector<ports::PartETag>&) override {
    return Fail(Unused());
  }
  Result<ports::MultipartUpload> CreateMultipart(const Context&, const std::string&, int64_t,
                                                 const ports::StringMap&, const ports::StringMap&,
                                                 bool) override {
    return Fail(Unused());
  }
  bool IsKeySupported(const std::string&) override { return true; }
  bool IsMultipartSupported() override { return false; }
  Result<bool> IsObjectLockEnabled(const Context&) override { return false; }
  bool IsObjectLockSupported() override { return false; }
  bool IsVersioningSupported() override { return false; }
  Result<std::map<int32_t, std::string>> ListParts(const Context&, const std::string&,
                                                   const std::string&, int) override {
    return Fail(Unused());
  }
  Result<std::vector<ports::ObjectHeader>> ListVersions(const Context&,
                                                        const std::string&) override {
    return std::vector<ports::ObjectHeader>{};
  }
  Result<ports::ObjectHeader> PutDeleteMarker(const Context&, const std::string&) override {
    return Fail(Unused());
  }
  Error PutVersionTags(const Context&, const std::string&, const std::string&,
                       const ports::StringMap&) override {
    return Error();
  }
  Error SetLegalHold(const Context&, const std::string&, const std::string&,
                     const std::string&) override {
    return Error();
  }
  Error SetRetention(const Context&, const std::string&, const std::string&, const std::string&,
                     Instant) override {
    return Error();
  }
  void SetVersioned(bool) override {}
  Result<std::optional<ports::ObjectHeader>> Stat(const Context&, const std::string&) override {
    // An empty optional: the destination reports no existing object under any key.
    return std::optional<ports::ObjectHeader>();
  }
  Result<std::optional<ports::ObjectHeader>> StatVersion(const Context&, const std::string&,
                                                         const std::string&) override {
    return std::optional<ports::ObjectHeader>();
  }
  Result<std::string> UploadPart(const Context&, const std::string&, const std::string&, int32_t,
                                 Reader&, int64_t) override {
    return Fail(Unused());
  }
  Error WriteVersionedChecksum(const Context&, const std::string&, const std::string&,
                               const std::string&) override {
    return Unused();
  }
};

// Row writes and metrics cost nothing here.
class NullState : public model::TaskState {
 public:
  Result<std::optional<model::UploadState>> LoadUploadState(const std::string&, const std::string&,
                                                            const std::string&) override {
    // No saved upload state, so nothing is resumed.
    return std::optional<model::UploadState>();
  }
  Error SaveUploadState(const std::string&, const std::string&, const std::string&,
                        const std::string&, int64_t) override {
    // Progress saves are accepted and discarded.
    return Error();
  }
  Error UpdateObject(const std::string&, const std::string&, const std::string&,
                     const model::TaskStatus&, const model::Fields&) override {
    // Status updates are accepted and discarded, so none of them costs a write.
    return Error();
  }
};

using bench::NullObservability;

// Dependencies, task and worker are built once outside the timed loop; each iteration only creates
// a queue, runs the worker and drains its results.
void BM_SingleUploadOneWorker(benchmark::State& state) {
  model::WorkerDeps deps;
  deps.RunID = "bench";
  deps.Tasks = std::make_shared<NullState>();
  deps.Source = std::make_shared<GeneratingSource>();
  auto sink = std::make_shared<DiscardingSink>();
  deps.Sink = sink;
  deps.Observ = std::make_shared<NullObservability>();
  // 2^40 bytes (1 TiB), far above the 1 GiB object; Parallel is 1 for a single worker.
  deps.MultipartThreshold = int64_t{1} << 40;
  deps.Parallel = 1;
  model::Task task;
  task.RunID = deps.RunID;
  task.Key = "big.bin";
  task.VersionID = "null";
  task.Size = kObjectSize;
  task.Action = model::kActionCopy;
  // The same worker is reused by every iteration.
  auto pool = worker::NewWorker();
  for (auto _ : state) {
    auto queue = std::make_shared<model::TaskQueue>(1);
    queue->Send(task);
    // Closing right after the single send tells the worker that no more tasks follow.
    queue->Close();
    auto results = pool->Run(Context::Background(), deps, queue);
    // Every result is drained before the iteration ends, so the timed span covers the whole copy;
    // any error marks the benchmark skipped with its text.
    while (auto r = results->Recv()) {
      if (r->Err) state.SkipWithError(r->Err.Text().c_str());
    }
    benchmark::DoNotOptimize(sink->last_md5);
  }
  // Each iteration counts as one 1 GiB object, which makes the reported throughput comparable with
  // BM_OpenSslMd5.
  state.SetBytesProcessed(state.iterations() * kObjectSize);
}
// Wall-clock time, so work done off the benchmark thread is counted; MinTime(3) keeps it running
// for at least 3 seconds of iterations.
BENCHMARK(BM_SingleUploadOneWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_OpenSslMd5(benchmark::State& state) {
  const std::string& p = Pattern();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    // The digest context is created and freed inside the loop, so its setup cost is timed as well.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    // 1024 updates of 1 MiB each, the same bytes GeneratedStream produces.
    for (int64_t done = 0; done < kObjectSize; done += static_cast<int64_t>(p.size())) {
      EVP_DigestUpdate(ctx, p.data(), p.size());
    }
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    // Keeps the digest observable so the hashing is not optimised away.
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * kObjectSize);
}
BENCHMARK(BM_OpenSslMd5)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
}  // namespace velkor

// Supplies main(), which runs both registered benchmarks.
BENCHMARK_MAIN();
