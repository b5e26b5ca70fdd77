/*
 * Builds folder-backed source and sink ports over the platform adapters, default sync options, and
 * a SyncHarness that wires a SyncCommand to a SQLite state store, a recording observability port,
 * a progress tracker, the full-sync planner, a queue and a worker pool. Open must succeed before
 * anything else is used. The one store object serves as both run and task repository, so a sync
 * run and a verify command built later by Verify read and write the same state. Destruction resets
 * the worker before closing the store.
 */
#include "support/sync_harness.hpp"

#include "platform/crypto/md5.hpp"
#include "platform/fs/io.hpp"
#include "platform/fs/path.hpp"
#include "platform/os/os.hpp"
#include "transfer/domain/service/planner/plan_full_sync.hpp"
#include "transfer/domain/service/queue/queue.hpp"
#include "transfer/domain/service/worker/worker.hpp"
#include "transfer/infra/fs/sink.hpp"
#include "transfer/infra/fs/source.hpp"
#include "transfer/processor/verify_processor.hpp"

namespace velkor::testing {

Result<std::shared_ptr<ports::SourcePort>> NewFolderSource(const std::string& root) {
  // NewSource takes the path, crypto, OS and I/O adapters in that order, while NewSink below takes
  // path, OS, I/O, crypto, so the two argument lists are not interchangeable.
  auto src = fs::NewSource(root, std::make_shared<platform::fs::FilepathAdapterImpl>(),
                           std::make_shared<platform::crypto::CryptoAdapterImpl>(),
                           std::make_shared<platform::os::AdapterImpl>(),
                           std::make_shared<platform::fs::IoAdapterImpl>());
  // A failed construction forwards the adapter's error unchanged; on success the concrete object
  // is returned as the port type.
  if (!src) return Fail(src.error());
  return std::shared_ptr<ports::SourcePort>(*src);
}

Result<std::shared_ptr<ports::SinkPort>> NewFolderSink(const std::string& root) {
  auto sink = fs::NewSink(root, std::make_shared<platform::fs::FilepathAdapterImpl>(),
                          std::make_shared<platform::os::AdapterImpl>(),
                          std::make_shared<platform::fs::IoAdapterImpl>(),
                          std::make_shared<platform::crypto::CryptoAdapterImpl>());
  if (!sink) return Fail(sink.error());
  return std::shared_ptr<ports::SinkPort>(*sink);
}

commands::SyncOptions DefaultSyncOptions(const std::string& run_id, const std::string& src,
                                         const std::string& dst) {
  commands::SyncOptions o;
  o.RunID = run_id;
  o.Source = src;
  o.Destination = dst;
  // The result is dereferenced without a check, so this spec string must stay one the comparator
  // accepts.
  o.Policy = *value::NewPolicyComparator("size,etag", {});
  o.Parallel = 4;
  o.PlanParallel = 2;
  o.BufferMultiplier = 2;
  // 64 << 20 is 64 MiB, 67,108,864 bytes, the same threshold TransferEnv uses.
  o.MultipartThreshold = 64 << 20;
  o.UnsupportedKeyAction = "fail";
  o.MaxRetries = 2;
  // A 1 ms base delay keeps the two retries from slowing the tests.
  o.RetryBaseDelay = std::chrono::milliseconds(1);
  return o;
}

Result<std::unique_ptr<SyncHarness>> SyncHarness::Open(const std::string& state_path,
                                                       std::shared_ptr<ports::SourcePort> source,
                                                       std::shared_ptr<ports::SinkPort> sink) {
  // A failed open returns before any harness object exists, so callers never see a harness without
  // a store.
  auto store = state::NewState("sqlite", state_path);
  if (!store) return Fail(store.error());
  auto h = std::make_unique<SyncHarness>();
  h->Store = *store;
  h->Observ = std::make_shared<FakeObservability>();
  h->Progress = progression::NewTracker(Instant::Now());
  commands::SyncCommand& c = h->Sync;
  // Runs and Tasks share one store, so the run record and its task rows live in the same state
  // file, which is also what Verify reads.
  c.Runs = h->Store;
  c.Tasks = h->Store;
  c.Source = std::move(source);
  c.Sink = std::move(sink);
  c.Observ = h->Observ;
  c.Clock = SystemClock();
  c.Worker = worker::NewWorker();
  c.Progress = h->Progress;
  c.Planner = planner::NewFullSyncService();
  c.Queue = std::make_shared<queue::QueueService>();
  return h;
}

SyncHarness::~SyncHarness() {
  // The worker pool joins its threads first; the store closes last.
  Sync.Worker.reset();
  // The error from Close is discarded because a destructor has no way to report it; the null check
  // covers a harness whose store was never set.
  if (Store) (void)Store->Close();
}

commands::VerifyCommand SyncHarness::Verify(std::shared_ptr<ports::SourcePort> destination) const {
  commands::VerifyCommand v;
  v.Tasks = Store;
  v.Runs = Store;
  v.Destination = std::move(destination);
  v.Observ = Observ;
  // Each verify command gets its own processor but shares the harness's store and observability
  // port, so its events land in the same recorder as the sync run's.
  v.Processor = std::make_shared<processor::VerifyProcessor>();
  v.Clock = SystemClock();
  return v;
}

}  // namespace velkor::testing
