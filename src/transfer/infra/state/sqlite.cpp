#include "transfer/infra/state/sqlite.hpp"

#include "transfer/infra/state/wal_vfs.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace velkor::state::sqlite {

namespace {

constexpr int kBusyTimeoutMs = 10'000;

// Prepared statements kept per connection; the store's texts are few, this
// only bounds the cache should a caller vary them without end.
constexpr size_t kMaxCachedStatements = 128;

// Writes committed together at most; bounds the time one transaction holds
// SQLite's write lock against other processes.
constexpr size_t kMaxBatch = 256;

// Batches one caller runs before it hands the lead on; bounds how long a
// call waits for the others' writes. Handing on costs a thread wake-up, so
// the bound is generous.
constexpr int kMaxLeadRounds = 64;

// WAL frames after which a checkpoint runs: 4 MiB of 1 KiB pages, the WAL
// size of SQLite's own default.
constexpr int kCheckpointFrames = 4000;
// WAL frames past the checkpoint mark after which writers wait for the
// checkpointer.
constexpr int kCheckpointLag = 3 * kCheckpointFrames;

Error CodeError(int rc, const char* text) {
  return Error::Typed(SqliteError{rc & 0xff}, text != nullptr ? text : sqlite3_errstr(rc));
}

// One guard per database file and process, shared by all pools of the file.
std::shared_ptr<std::mutex> WriteGuardFor(const std::string& path) {
  static std::mutex* registry_mu = new std::mutex;
  static auto* registry = new std::map<std::string, std::weak_ptr<std::mutex>>;
  std::error_code ec;
  std::string key = std::filesystem::weakly_canonical(path, ec).string();
  if (ec) key = std::filesystem::absolute(path, ec).string();
  std::lock_guard<std::mutex> l(*registry_mu);
  std::erase_if(*registry, [](const auto& kv) { return kv.second.expired(); });
  if (auto existing = (*registry)[key].lock()) return existing;
  auto guard = std::make_shared<std::mutex>();
  (*registry)[key] = guard;
  return guard;
}

}  // namespace

Error ErrNoRows() {
  static const Error* err = new Error(Error::New("sql: no rows in result set"));
  return *err;
}

std::string FormatTime(Instant t) {
  // RFC3339Nano gives "2006-01-02T15:04:05.999999999Z" with the fraction's
  // trailing zeros dropped; only the separator and the zone differ.
  std::string s = t.RFC3339Nano();
  s[10] = ' ';
  s.pop_back();
  s += "+00:00";
  return s;
}

Result<Instant> ParseTime(std::string_view text) {
  // The zero time of stores that wrote it out rather than leaving NULL.
  if (text.starts_with("0001-01-01 00:00:00") || text.starts_with("0001-01-01T00:00:00")) {
    return Instant();
  }
  // Instant covers years 1678 to 2261; refuse the rest before converting.
  int year = 0;
  for (size_t i = 0; i < 4 && i < text.size(); ++i) year = year * 10 + (text[i] - '0');
  if (text.size() < 4 || year < 1678 || year > 2261) {
    return Fail(Error::New(fmt::format("parsing time \"{}\": out of range", text)));
  }
  return ParseRFC3339(text);
}

// ---- Stmt ----

Stmt::Stmt(Stmt&& other) noexcept : conn_(other.conn_), stmt_(other.stmt_) {
  other.stmt_ = nullptr;
}

Stmt::~Stmt() {
  if (stmt_ == nullptr) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

void Stmt::Bind(int i, std::string_view v) {
  sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}
void Stmt::Bind(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
void Stmt::Bind(int i, bool v) { sqlite3_bind_int(stmt_, i, v ? 1 : 0); }
void Stmt::Bind(int i, Instant v) {
  if (v.IsZero()) {
    sqlite3_bind_null(stmt_, i);
  } else {
    Bind(i, std::string_view(FormatTime(v)));
  }
}
void Stmt::Bind(int i, const model::FieldValue& v) {
  std::visit([&](const auto& x) { Bind(i, x); }, v);
}

Result<bool> Stmt::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Fail(conn_->LastError(rc));
}

Error Stmt::Exec() {
  while (true) {
    auto row = Step();
    if (!row) return row.error();
    if (!*row) return Error();
  }
}

bool Stmt::IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

int64_t Stmt::Int(int col) const { return sqlite3_column_int64(stmt_, col); }

std::string Stmt::Text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (p == nullptr) return std::string();
  return std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

Result<Instant> Stmt::Time(int col) const {
  if (IsNull(col)) return Instant();
  return ParseTime(Text(col));
}

// ---- Conn ----

Result<std::unique_ptr<Conn>> Conn::Open(const std::string& path, bool buffer_wal) {
  // SQLite here reads "file:" names as URIs whatever the flags say; a
  // relative name that looks like one is given a "./" so it stays a file.
  std::string name = path.starts_with("file:") ? "./" + path : path;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           buffer_wal ? BufferedWalVfs() : nullptr);
  if (rc != SQLITE_OK) {
    Error err = CodeError(rc, db != nullptr ? sqlite3_errmsg(db) : nullptr);
    sqlite3_close(db);
    return Fail(err);
  }
  std::unique_ptr<Conn> conn(new Conn(db));
  sqlite3_extended_result_codes(db, 0);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // The page size takes effect only in a new file, and must be set before
  // WAL mode fixes it. Small pages keep the WAL small: a commit writes whole
  // pages, most of them for a row or two, and every WAL byte is synced at
  // the next checkpoint.
  if (Error err = conn->ExecScript(
          "PRAGMA page_size=1024; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL")) {
    return Fail(err);
  }
  return conn;
}

Conn::~Conn() { (void)Close(); }

Error Conn::Close() {
  if (db_ == nullptr) return Error();
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
  int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) {
    Error err = LastError(rc);
    sqlite3_close_v2(db_);  // closes once the last statement is gone
    db_ = nullptr;
    return err;
  }
  db_ = nullptr;
  return Error();
}

Result<Stmt> Conn::Prepare(std::string_view sql) {
  if (auto it = cache_.find(sql); it != cache_.end()) return Stmt(this, it->second);
  if (cache_.size() >= kMaxCachedStatements) {
    for (auto& [text, stmt] : cache_) sqlite3_finalize(stmt);
    cache_.clear();
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) return Fail(LastError(rc));
  cache_.emplace(std::string(sql), stmt);
  return Stmt(this, stmt);
}

Error Conn::Exec(std::string_view sql) {
  auto stmt = Prepare(sql);
  if (!stmt) return stmt.error();
  return stmt->Exec();
}

Error Conn::ExecScript(const std::string& sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return Error();
  Error err = CodeError(rc, msg);
  sqlite3_free(msg);
  return err;
}

Error Conn::LastError(int rc) const { return CodeError(rc, sqlite3_errmsg(db_)); }

// ---- Pool ----

Lease::~Lease() {
  if (conn_ != nullptr) pool_->Release(std::move(conn_));
}

Pool::Pool(std::string path)
    : path_(std::move(path)), write_guard_(WriteGuardFor(path_)), ckpt_at_(kCheckpointFrames) {}

Pool::~Pool() { (void)Close(); }

Result<Lease> Pool::Acquire() {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (!idle_.empty()) {
      std::unique_ptr<Conn> conn = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(conn));
    }
  }
  auto conn = Conn::Open(path_);
  if (!conn) return Fail(conn.error());
  return Lease(this, std::move(*conn));
}

std::shared_ptr<Pool::Waiter> Pool::ThisThreadWaiter() {
  thread_local auto waiter = std::make_shared<Waiter>();
  return waiter;
}

void Pool::WakeAll(std::vector<std::shared_ptr<Waiter>> waiters) {
  for (auto& w : waiters) w->state.notify_one();
}

Error Pool::Write(const WriteFn& fn) {
  WriteJob job(&fn, ThisThreadWaiter());
  std::unique_lock<std::mutex> l(queue_mu_);
  queue_.push_back(&job);
  if (leading_) {
    // Another caller is committing; it completes this job in one of its
    // batches or hands the lead to this one.
    l.unlock();
    uint32_t state;
    while ((state = job.waiter->state.load(std::memory_order_acquire)) == Waiter::kWaiting) {
      job.waiter->state.wait(Waiter::kWaiting, std::memory_order_acquire);
    }
    job.waiter->state.store(Waiter::kWaiting, std::memory_order_relaxed);
    WakeAll(std::exchange(job.waiter->wake_next, {}));
    if (state == Waiter::kDone) return job.result;
    l.lock();
  }
  leading_ = true;
  // Lead batches of everything queued, this job first among them. A thread
  // that is already running goes on with the jobs that queued meanwhile,
  // for a bounded number of rounds, rather than waking another to do it.
  std::vector<std::shared_ptr<Waiter>> finished;
  for (int round = 0; round < kMaxLeadRounds && !queue_.empty(); ++round) {
    size_t n = std::min(queue_.size(), kMaxBatch);
    std::vector<WriteJob*> batch(queue_.begin(), queue_.begin() + static_cast<ptrdiff_t>(n));
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<ptrdiff_t>(n));
    l.unlock();
    RunBatch(batch);
    // Once its waiter says done, a job's owner may return and free the job:
    // only the waiters are touched after that.
    finished.clear();
    for (WriteJob* j : batch) {
      if (j != &job) finished.push_back(j->waiter);
    }
    if (!finished.empty()) {
      // Waking a sleeping thread costs a good part of a commit here, so the
      // leader wakes one owner and leaves the others to it.
      std::shared_ptr<Waiter> first = std::move(finished.front());
      for (size_t i = 1; i < finished.size(); ++i) {
        finished[i]->state.store(Waiter::kDone, std::memory_order_release);
      }
      first->wake_next.assign(std::make_move_iterator(finished.begin() + 1),
                              std::make_move_iterator(finished.end()));
      first->state.store(Waiter::kDone, std::memory_order_release);
      first->state.notify_one();
    }
    l.lock();
  }
  std::shared_ptr<Waiter> next;
  if (queue_.empty()) {
    leading_ = false;
  } else {
    next = queue_.front()->waiter;
  }
  l.unlock();
  if (next != nullptr) {
    next->state.store(Waiter::kLead, std::memory_order_release);
    next->state.notify_one();
  }
  MaybeCheckpoint();
  return job.result;
}

size_t Pool::QueuedWrites() {
  std::lock_guard<std::mutex> l(queue_mu_);
  return queue_.size();
}

void Pool::MaybeCheckpoint() {
  const int frames = wal_frames_.load(std::memory_order_relaxed);
  const int at = ckpt_at_.load(std::memory_order_relaxed);
  if (frames < at) return;
  std::unique_lock<std::mutex> l(ckpt_mu_);
  if (ckpt_stop_) return;
  ckpt_wanted_ = true;
  if (!checkpointer_.joinable()) {
    checkpointer_ = std::thread([this] { CheckpointLoop(); });
  } else {
    ckpt_cv_.notify_one();
  }
  // Far past the mark the checkpointer is not keeping up (a busy machine):
  // the writer waits for its round rather than let the WAL grow on.
  if (frames >= at + kCheckpointLag) {
    const uint64_t seen = ckpt_rounds_;
    ckpt_done_cv_.wait(l, [&] { return ckpt_rounds_ != seen || ckpt_stop_; });
  }
}

void Pool::CheckpointLoop() {
  std::unique_ptr<Conn> conn;
  std::unique_lock<std::mutex> l(ckpt_mu_);
  for (;;) {
    ckpt_cv_.wait(l, [&] { return ckpt_wanted_ || ckpt_stop_; });
    if (ckpt_stop_) break;
    ckpt_wanted_ = false;
    l.unlock();
    // Failures are left for the next try, as SQLite's own automatic
    // checkpoint does; a passive checkpoint never waits for a lock.
    if (conn == nullptr) {
      if (auto opened = Conn::Open(path_)) conn = std::move(*opened);
    }
    int next_at = kCheckpointFrames;
    if (conn != nullptr) {
      int wal = 0, copied = 0;
      int rc = sqlite3_wal_checkpoint_v2(conn->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &wal,
                                         &copied);
      if (rc == SQLITE_OK && copied < wal) {
        // Writes went on meanwhile. SQLite starts the WAL over only once
        // every frame is copied, which never happens while writes go on, so
        // the frames left are copied with this process's writers held.
        std::lock_guard<std::mutex> guard(*write_guard_);
        rc = sqlite3_wal_checkpoint_v2(conn->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &wal,
                                       &copied);
      }
      // A reader of an older snapshot (another process, say) keeps frames
      // from being copied; try again only once the WAL has grown further,
      // rather than after every write.
      if (rc == SQLITE_OK && copied < wal) next_at = wal + kCheckpointFrames;
    }
    ckpt_at_.store(next_at, std::memory_order_relaxed);
    wal_frames_.store(0, std::memory_order_relaxed);
    l.lock();
    ++ckpt_rounds_;
    ckpt_done_cv_.notify_all();
  }
  l.unlock();
  if (conn != nullptr) (void)conn->Close();
}

void Pool::StopCheckpointer() {
  std::thread t;
  {
    std::lock_guard<std::mutex> l(ckpt_mu_);
    ckpt_stop_ = true;
    ckpt_cv_.notify_one();
    ckpt_done_cv_.notify_all();
    t = std::move(checkpointer_);
  }
  if (t.joinable()) t.join();
  std::lock_guard<std::mutex> l(ckpt_mu_);
  ckpt_stop_ = false;
  ckpt_wanted_ = false;
}

void Pool::RunBatch(const std::vector<WriteJob*>& batch) {
  auto fail_all = [&](const Error& err) {
    for (WriteJob* j : batch) {
      if (!j->result) j->result = err;
    }
  };
  std::lock_guard<std::mutex> guard(*write_guard_);
  if (writer_ == nullptr) {
    auto conn = Conn::Open(path_, /*buffer_wal=*/true);
    if (!conn) return fail_all(conn.error());
    writer_ = std::move(*conn);
    sqlite3_wal_autocheckpoint(writer_->handle(), 0);
    sqlite3_wal_hook(
        writer_->handle(),
        [](void* pool, sqlite3*, const char*, int frames) {
          static_cast<Pool*>(pool)->wal_frames_.store(frames, std::memory_order_relaxed);
          return SQLITE_OK;
        },
        this);
  }
  Conn& c = *writer_;
  // Undoes every job of the batch, also those that had succeeded.
  auto abort = [&](const Error& err) {
    if (c.InTransaction()) (void)c.Exec("ROLLBACK");
    // A writer stuck in a transaction would refuse every later batch.
    if (c.InTransaction()) writer_.reset();
    fail_all(err);
  };
  if (Error err = c.Exec("BEGIN IMMEDIATE")) return fail_all(err);
  if (batch.size() == 1) {
    // A lone job needs no savepoint: the transaction is its unit.
    Error err = (*batch.front()->fn)(c);
    if (err || !c.InTransaction()) {
      return abort(err ? err : Error::New("write transaction rolled back"));
    }
    if (Error commit = c.Exec("COMMIT")) abort(commit);
    return;
  }
  for (WriteJob* j : batch) {
    if (Error err = c.Exec("SAVEPOINT write_job")) return abort(err);
    Error err = (*j->fn)(c);
    if (!c.InTransaction()) {
      // SQLite rolled the whole transaction back (full disk, I/O error).
      return abort(err ? err : Error::New("write transaction rolled back"));
    }
    if (err) {
      j->result = err;
      if (Error rb = c.Exec("ROLLBACK TO write_job")) return abort(rb);
    }
    if (Error rel = c.Exec("RELEASE write_job")) return abort(rel);
  }
  if (Error err = c.Exec("COMMIT")) abort(err);
}

void Pool::Release(std::unique_ptr<Conn> conn) {
  std::lock_guard<std::mutex> l(mu_);
  idle_.push_back(std::move(conn));
}

Error Pool::Close() {
  StopCheckpointer();
  Error first;
  std::vector<std::unique_ptr<Conn>> conns;
  {
    std::lock_guard<std::mutex> l(mu_);
    conns.swap(idle_);
  }
  {
    std::lock_guard<std::mutex> l(*write_guard_);
    if (writer_ != nullptr) conns.push_back(std::move(writer_));
  }
  for (auto& c : conns) {
    Error err = c->Close();
    if (err && !first) first = err;
  }
  return first;
}

}  // namespace velkor::state::sqlite
