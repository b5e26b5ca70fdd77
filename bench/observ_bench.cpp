// Cost of one event on the emitting task: the JSON-lines event log (encode,
// then open, append and close the run's file under one lock), next to a bare
// append of the same line to a file kept open; and the full line console
// building and writing one message. A run emits four to five events per
// object, all on worker tasks, so these bound the objects per second that
// logging allows.
//
// The log goes under /tmp (VELKOR_BENCH_DIR overrides) and is removed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "transfer/infra/observ/console_tty/console.hpp"
#include "transfer/infra/observ/event_json.hpp"
#include "transfer/infra/observ/file_logger.hpp"

namespace velkor::observ {
namespace {

class Scratch {
 public:
  static Scratch& Get() {
    static Scratch s;
    return s;
  }
  const std::string& dir() const { return dir_; }

 private:
  Scratch() {
    const char* base = ::getenv("VELKOR_BENCH_DIR");
    std::string tmpl = std::string(base ? base : "/tmp") + "/velkor-observ-bench-XXXXXX";
    dir_ = ::mkdtemp(tmpl.data());
  }
  ~Scratch() { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

ports::Payload FinishedEvent() {
  return {{"type", "task_finished"}, {"key", "photos/2024/06/IMG_0042.jpg"},
          {"duration", 0.123456},    {"bytes", 3481234},
          {"multipart", false},      {"thread_id", "Thread - 7"},
          {"version_id", "null"}};
}

void BM_FileLoggerAppend(benchmark::State& state) {
  static std::shared_ptr<FileLogger> logger = NewFileLogger(Scratch::Get().dir() + "/logs");
  const ports::Payload event = FinishedEvent();
  for (auto _ : state) {
    if (Error err = logger->Append("run-bench", event)) state.SkipWithError(err.Text().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FileLoggerAppend)->Threads(1)->Threads(8)->UseRealTime();

// The same line appended to a file that stays open: what the per-event open
// and close cost.
void BM_EncodeAndAppendOpenFile(benchmark::State& state) {
  const std::string path = Scratch::Get().dir() + "/open.jsonl";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const ports::Payload event = FinishedEvent();
  for (auto _ : state) {
    Result<std::string> line = EncodeEvent(event);
    line->push_back('\n');
    benchmark::DoNotOptimize(::write(fd, line->data(), line->size()));
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeAndAppendOpenFile);

void BM_ConsoleAppend(benchmark::State& state) {
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  auto console = console_tty::NewConsoleLogger("en-US", fd);
  const ports::Payload event = FinishedEvent();
  for (auto _ : state) benchmark::DoNotOptimize(console->Append("run-bench", event));
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConsoleAppend);

}  // namespace
}  // namespace velkor::observ

BENCHMARK_MAIN();
