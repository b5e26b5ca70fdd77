// A transfer set-up over the port fakes: source, destination, observability
// and run-state store wired into WorkerDeps, for tests of the worker pool and
// the processors.
#pragma once

#include <memory>
#include <string>

#include "platform/md5.hpp"
#include "support/fakes.hpp"
#include "transfer/domain/model/worker.hpp"

namespace velkor::testing {

struct TransferEnv {
  explicit TransferEnv(bool versioning = false, bool multipart = false,
                       std::shared_ptr<FakeSink> custom_sink = nullptr)
      : sink(custom_sink ? std::move(custom_sink)
                         : std::make_shared<FakeSink>(versioning, multipart)) {}

  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
  std::shared_ptr<FakeSink> sink;
  std::shared_ptr<FakeObservability> observ = std::make_shared<FakeObservability>();
  std::shared_ptr<FakeTaskRepository> repo = std::make_shared<FakeTaskRepository>();
  std::string run_id = "run-1";

  model::WorkerDeps Deps() const {
    model::WorkerDeps d;
    d.RunID = run_id;
    d.Tasks = repo;
    d.Source = source;
    d.Sink = sink;
    d.Observ = observ;
    d.MultipartThreshold = 64LL * 1024 * 1024;
    d.Parallel = 1;
    d.MaxRetries = 3;
    d.RetryBaseDelay = std::chrono::seconds(1);
    return d;
  }

  // Adds `content` under `key` at the source, records a planned row for it
  // and returns the task the queue would hand out.
  model::Task AddTask(const std::string& key, const std::string& content,
                      const std::string& version_id = "null") {
    source->AddObject(key, content);
    model::Task t;
    t.RunID = run_id;
    t.Key = key;
    t.VersionID = version_id;
    t.Size = static_cast<int64_t>(content.size());
    t.ETag = Md5Hex(content);
    t.Action = model::kActionCopy;
    t.Status = model::kStatusPending;
    (void)repo->UpdateObject(run_id, key, version_id, model::kStatusPending,
                             {{"size", t.Size}, {"etag", t.ETag}});
    return t;
  }
};

}  // namespace velkor::testing
