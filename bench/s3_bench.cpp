// Streams one object through the S3 client and reports throughput and the
// process's peak memory:
//   velkor_s3_bench put|get ENDPOINT BUCKET KEY SIZE_BYTES
// "put" uploads SIZE_BYTES of generated data in one streamed request; "get"
// downloads the object and discards it. Plain HTTP, static test keys.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/io.hpp"
#include "platform/s3/client.hpp"

using namespace velkor;
using namespace velkor::platform::s3;

namespace {

class PatternReader : public Reader {
 public:
  explicit PatternReader(int64_t size) : left_(size) {}
  IoResult Read(std::span<char> buf) override {
    if (left_ == 0) return {0, ErrEOF()};
    size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), left_));
    for (size_t i = 0; i < n; ++i) buf[i] = static_cast<char>('a' + (i % 26));
    left_ -= static_cast<int64_t>(n);
    return {n, Error()};
  }

 private:
  int64_t left_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s put|get ENDPOINT BUCKET KEY SIZE_BYTES\n", argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  int64_t size = std::atoll(argv[5]);
  ClientOptions o;
  o.creds = std::make_shared<Credentials>(NewStaticProvider("test", "test", ""));
  o.secure = false;
  auto client = Client::New(argv[2], o);
  if (!client) return 1;
  Context ctx;
  auto start = std::chrono::steady_clock::now();
  int64_t moved = 0;
  if (mode == "put") {
    PatternReader body(size);
    auto r = (*client)->PutObject(ctx, argv[3], argv[4], body, size, {});
    if (!r) {
      std::fprintf(stderr, "put: %s\n", r.error().Text().c_str());
      return 1;
    }
    moved = size;
  } else {
    auto obj = (*client)->GetObject(ctx, argv[3], argv[4], {});
    if (!obj) {
      std::fprintf(stderr, "get: %s\n", obj.error().Text().c_str());
      return 1;
    }
    DiscardWriter sink;
    auto n = Copy(sink, **obj);
    if (!n) {
      std::fprintf(stderr, "get: %s\n", n.error().Text().c_str());
      return 1;
    }
    moved = *n;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("%s bytes=%lld seconds=%.3f MBps=%.1f peak_rss_MB=%.1f\n", mode.c_str(),
              static_cast<long long>(moved), secs, moved / secs / 1e6, ru.ru_maxrss / 1024.0);
  return 0;
}
