// The dashboard's cost per event. A run hands it every event of every
// worker, one at a time, and each emitter waits until the dashboard's loop
// has taken its event, so the loop's speed bounds the run's event rate.
//
// - Handle: the event handler alone (log line, counters, uploads table).
// - HandleAndView: the handler plus drawing the whole 120 x 40 screen, as
//   if every event were redrawn.
// - Append: the logger end to end, from 1 and 8 emitting tasks, with the
//   loop drawing to /dev/null at its normal frame rate.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/tui/style.hpp"
#include "transfer/infra/observ/console_ui/handler.hpp"
#include "transfer/infra/observ/console_ui/model.hpp"
#include "transfer/infra/observ/console_ui/ui_logger.hpp"

namespace velkor::console_ui {
namespace {

// The events of one object: started, then finished; keys cycle through 500
// names so the uploads table stays full and keeps trimming.
ports::Payload Event(int64_t i) {
  const std::string key = "photos/2024/06/IMG_" + std::to_string(i % 500) + ".jpg";
  if (i % 2 == 0) {
    return {{"type", "task_started"},    {"key", key},           {"attempt", 1},
            {"thread_id", "Thread - 7"}, {"version_id", "null"}, {"multipart", false}};
  }
  return {{"type", "task_finished"}, {"key", key},         {"duration", 0.123456},
          {"bytes", 3481234},        {"multipart", false}, {"thread_id", "Thread - 7"},
          {"version_id", "null"}};
}

void BM_DashboardHandle(benchmark::State& state) {
  auto model = newConsoleModel("en-US", "S3 -> FS");
  model->views.resize(120, 40);
  int64_t i = 0;
  for (auto _ : state) model->handler.handle("run-bench", Event(i++));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DashboardHandle);

void BM_DashboardHandleAndView(benchmark::State& state) {
  platform::tui::SetColorEnabled(true);
  auto model = newConsoleModel("en-US", "S3 -> FS");
  model->views.resize(120, 40);
  int64_t i = 0;
  for (auto _ : state) {
    model->handler.handle("run-bench", Event(i++));
    benchmark::DoNotOptimize(model->View());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DashboardHandleAndView);

struct Dashboard {
  Dashboard() {
    if (::pipe2(in, O_CLOEXEC) != 0) std::abort();
    out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto [program, model] = NewUiProgram(8, Context::Background(), "en-US", "S3 -> FS", in[0], out);
    logger = NewUiLogger(program, model);
    // The first event starts the loop; then the screen gets its size.
    (void)logger->Append("run-bench", Event(0));
    (void)program->Send(platform::tui::WindowSizeMsg{120, 40});
  }
  ~Dashboard() {
    logger->Stop();
    logger.reset();
    ::close(in[0]);
    ::close(in[1]);
    ::close(out);
  }
  int in[2];
  int out;
  std::shared_ptr<UiLogger> logger;
};

void BM_DashboardAppend(benchmark::State& state) {
  static Dashboard* dash = new Dashboard();  // shared by all runs; ends with the process
  int64_t i = state.thread_index();
  for (auto _ : state) {
    if (Error err = dash->logger->Append("run-bench", Event(i++))) {
      state.SkipWithError(err.Text().c_str());
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DashboardAppend)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace velkor::console_ui

BENCHMARK_MAIN();
