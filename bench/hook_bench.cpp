// Per-object hook observer: what it adds to every event a worker emits, with
// a hook that does nothing (the observer's own cost) and with a real "object"
// shell command (what a configured hook costs per object).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "null_observability.hpp"
#include "transfer/infra/hook/command.hpp"
#include "transfer/infra/hook/observer.hpp"

// Declared here so posix_spawnp can hand the child this process's own environment.
extern char** environ;

namespace {

using velkor::Context;
using velkor::Error;
namespace ports = velkor::ports;

// Fire returns an empty Error, so any cost the observer adds with this hook is its own dispatch
// and not the hook's work.
class NullHook : public ports::HookPort {
 public:
  Error Fire(const Context&, const ports::HookEvent&) override { return Error(); }
};

ports::Payload Finished() {
  return {{"type", "task_finished"},
          {"key", "photos/2024/05/IMG_0001.jpg"},
          {"duration", 0.25},
          {"bytes", 1'048'576},
          {"multipart", false},
          {"thread_id", "Thread - 3"},
          {"version_id", "3HL4kqtJlcpXroDTDmJ.rmSpXd3dIbrHY"}};
}

ports::Payload Started() {
  return {{"type", "task_started"},
          {"key", "photos/2024/05/IMG_0001.jpg"},
          {"size", 1'048'576},
          {"thread_id", "Thread - 3"}};
}

// Each iteration sends the same run id and payload. DoNotOptimize keeps the returned Error live so
// the call is not optimized away.
void Run(benchmark::State& state, ports::ObservabilityPort& port, const ports::Payload& p) {
  for (auto _ : state) benchmark::DoNotOptimize(port.LogEvent("run-1", p));
}

// NullObservability by itself, with no observer in front, is the baseline the observer runs are
// compared with.
void BM_InnerPortAlone(benchmark::State& state) {
  velkor::bench::NullObservability inner;
  Run(state, inner, Finished());
}

void BM_ObserverOtherEvent(benchmark::State& state) {
  velkor::hook::ObjectHookObserver obs(std::make_shared<velkor::bench::NullObservability>(),
                                       std::make_shared<NullHook>());
  Run(state, obs, Started());
}

void BM_ObserverObjectEventNullHook(benchmark::State& state) {
  velkor::hook::ObjectHookObserver obs(std::make_shared<velkor::bench::NullObservability>(),
                                       std::make_shared<NullHook>());
  Run(state, obs, Finished());
}

void BM_ObserverObjectEventShellCommand(benchmark::State& state) {
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // The map binds "object" to ":", the shell's no-op. So the cost per object is starting a shell
  // and waiting for it, comparable with BM_BareSpawnBaseline.
  auto command = std::make_shared<velkor::hook::CommandAdapter>(
      std::map<std::string, std::string>{{"object", ":"}},
      std::make_shared<velkor::hook::shellRunner>(), devnull);
  velkor::hook::ObjectHookObserver obs(std::make_shared<velkor::bench::NullObservability>(),
                                       command);
  Run(state, obs, Finished());
  ::close(devnull);
}

// The floor for a shell hook: spawning `sh -c :` and waiting for it, nothing
// else.
void BM_BareSpawnBaseline(benchmark::State& state) {
  // Mutable arrays because posix_spawnp takes char* const argv[]. The list must end with nullptr.
  char sh[] = "sh", c[] = "-c", colon[] = ":";
  char* argv[] = {sh, c, colon, nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    // With no file actions or attributes, the child inherits this process's descriptors and
    // defaults. On failure the loop stops instead of timing nothing.
    if (posix_spawnp(&pid, "sh", nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("spawn failed");
      break;
    }
    int status = 0;
    // Reaping each child keeps zombies from piling up and makes every iteration include the
    // child's whole run.
    waitpid(pid, &status, 0);
  }
}

BENCHMARK(BM_InnerPortAlone);
BENCHMARK(BM_ObserverOtherEvent);
BENCHMARK(BM_ObserverObjectEventNullHook);
// Real time is needed because the work happens in child processes, whose CPU time the benchmark
// thread does not count.
BENCHMARK(BM_ObserverObjectEventShellCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BareSpawnBaseline)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
