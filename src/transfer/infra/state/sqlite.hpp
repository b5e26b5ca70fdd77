// A small RAII layer over the SQLite C API, just wide enough for the run-state
// store: connections with the store's settings, cached prepared statements,
// and a connection pool whose one writer runs immediate transactions.
//
// Ownership: a Pool owns every connection it opened; a Conn owns its cached
// statements; Stmt and Lease are borrowed handles that must not outlive
// their Pool.
//
// Thread-safety: a Conn and its statements are used by one thread at a time
// (the pool hands each connection to one borrower). Pool is thread-safe.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/error.hpp"
#include "platform/time.hpp"
#include "transfer/domain/model/task_state.hpp"

namespace velkor::state::sqlite {

// Payload of every error that SQLite reports; the text is SQLite's own.
struct SqliteError {
  int Code = 0;  // primary result code (SQLITE_BUSY, ...)
};

// The error a single-row lookup returns when the query found no row.
Error ErrNoRows();

// Points in time are stored as text "YYYY-MM-DD HH:MM:SS[.fraction]+00:00"
// (trailing fraction zeros dropped), which sorts in time order. The zero
// instant is stored as NULL, so "no time" stays one thing in SQL.
std::string FormatTime(Instant t);
// The inverse; also accepts "T" as separator, "Z" and other offsets.
Result<Instant> ParseTime(std::string_view text);

class Conn;

// A cached prepared statement borrowed for one use. Destruction resets it and
// clears its bindings, so the next borrower starts clean.
class Stmt {
 public:
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&&) = delete;
  Stmt(const Stmt&) = delete;
  ~Stmt();

  // Parameters are 1-based. A zero instant binds NULL.
  void Bind(int i, std::string_view v);
  void Bind(int i, int64_t v);
  void Bind(int i, bool v);
  void Bind(int i, Instant v);
  void Bind(int i, const model::FieldValue& v);
  void Bind(int i, const std::string& v) { Bind(i, std::string_view(v)); }
  void Bind(int i, const char* v) { Bind(i, std::string_view(v)); }
  void Bind(int i, int v) { Bind(i, static_cast<int64_t>(v)); }
  // Binds the arguments to parameters 1, 2, ...
  template <class... Args>
  void BindAll(const Args&... args) {
    int i = 0;
    (Bind(++i, args), ...);
  }

  // True when a row is ready, false when the statement is done.
  Result<bool> Step();
  // Steps to the end, ignoring rows.
  Error Exec();

  bool IsNull(int col) const;
  int64_t Int(int col) const;       // NULL reads as 0
  std::string Text(int col) const;  // NULL reads as ""
  // NULL reads as the zero instant; unparsable text is an error.
  Result<Instant> Time(int col) const;

 private:
  friend class Conn;
  Stmt(Conn* conn, sqlite3_stmt* stmt) : conn_(conn), stmt_(stmt) {}

  Conn* conn_;
  sqlite3_stmt* stmt_;
};

// One database connection with the store's settings: busy timeout 10 s, WAL,
// synchronous NORMAL. Statements are prepared once per connection and cached
// by their text.
class Conn {
 public:
  // Opens exactly `path` (never as a URI). SQLite creates a missing file.
  // `buffer_wal` writes each commit's WAL frames in one call (wal_vfs.hpp);
  // only the writer needs it.
  static Result<std::unique_ptr<Conn>> Open(const std::string& path, bool buffer_wal = false);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Finalizes the cached statements and closes the handle.
  Error Close();

  Result<Stmt> Prepare(std::string_view sql);
  // Prepares (cached) and runs one statement without parameters.
  Error Exec(std::string_view sql);
  // Runs SQL without parameters (one or more statements), outside the cache.
  Error ExecScript(const std::string& sql);

  // The last error of this connection as an Error.
  Error LastError(int rc) const;
  // Whether a transaction is open (SQLite can end one on its own on errors
  // such as a full disk).
  bool InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }
  sqlite3* handle() { return db_; }

 private:
  explicit Conn(sqlite3* db) : db_(db) {}
  sqlite3* db_;
  std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
};

class Pool;

// A reading connection borrowed from the pool, returned on destruction.
class Lease {
 public:
  Lease(Lease&& other) noexcept : pool_(other.pool_), conn_(std::move(other.conn_)) {}
  Lease& operator=(Lease&&) = delete;
  ~Lease();
  Conn& operator*() { return *conn_; }
  Conn* operator->() { return conn_.get(); }

 private:
  friend class Pool;
  Lease(Pool* pool, std::unique_ptr<Conn> conn) : pool_(pool), conn_(std::move(conn)) {}
  Pool* pool_;
  std::unique_ptr<Conn> conn_;
};

// Connections to one database file. Readers get any idle connection or a new
// one, without limit, so a callback that runs while a read is open can read
// or write on another connection.
//
// Writes go through one writer connection, in transactions begun with BEGIN
// IMMEDIATE so the write lock is taken at their start. Writers of this
// process queue on a guard shared by every pool of the same file and meet
// other processes only at SQLite's lock, which waits up to the busy timeout:
// left to SQLite's lock alone, they would sleep in its busy handler in steps
// of milliseconds. Calls that queue up while a transaction runs are committed
// together in the next one (group commit), each inside its own savepoint, so
// every call stays atomic and one failing call leaves the others intact.
// The caller that finds no batch running leads: it commits batches until the
// queue is empty or it has led long enough, then hands the lead to the first
// waiting caller.
// The writer does not checkpoint on its own: once the WAL has grown, a thread
// of the pool copies it back into the database (see CheckpointLoop).
class Pool {
 public:
  using WriteFn = std::function<Error(Conn&)>;

  explicit Pool(std::string path);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  Result<Lease> Acquire();
  // Runs `fn` on the writer inside a write transaction and returns once that
  // transaction has committed: fn's own error, else the commit's. Nothing of
  // a call that returns an error stays written. `fn` may run on another
  // caller's thread, and must not call the pool.
  Error Write(const WriteFn& fn);
  // Closes every connection; no call may be running. Returns the first close
  // error.
  Error Close();
  // Writes waiting behind the running batch (for tests and diagnostics).
  size_t QueuedWrites();

 private:
  friend class Lease;
  // Where a caller waits for the leader: its job done, or the lead its own.
  struct Waiter {
    static constexpr uint32_t kWaiting = 0, kDone = 1, kLead = 2;
    std::atomic<uint32_t> state{kWaiting};
    // Set with kDone: other finished callers this one wakes before returning.
    std::vector<std::shared_ptr<Waiter>> wake_next;
  };
  // Each thread waits for its writes on one waiter of its own, reused across
  // calls. Jobs share it, so a leader can still wake a caller that has
  // already returned (and perhaps ended its thread) without touching freed
  // memory.
  static std::shared_ptr<Waiter> ThisThreadWaiter();
  struct WriteJob {
    WriteJob(const WriteFn* f, std::shared_ptr<Waiter> w) : fn(f), waiter(std::move(w)) {}
    const WriteFn* fn;
    std::shared_ptr<Waiter> waiter;
    Error result;
  };
  void Release(std::unique_ptr<Conn> conn);
  static void WakeAll(std::vector<std::shared_ptr<Waiter>> waiters);
  // Runs the jobs in one transaction and sets each job's result.
  void RunBatch(const std::vector<WriteJob*>& batch);
  // Wakes the checkpointer (starting it the first time) once the WAL has
  // grown past its limit.
  void MaybeCheckpoint();
  // The checkpointer: runs passive checkpoints on a connection of its own,
  // outside the write guard, so that neither the copying nor its syncs hold
  // up a writer or the caller whose write grew the WAL.
  void CheckpointLoop();
  void StopCheckpointer();

  const std::string path_;
  std::shared_ptr<std::mutex> write_guard_;
  std::unique_ptr<Conn> writer_;    // guarded by *write_guard_
  std::atomic<int> wal_frames_{0};  // WAL size after the last commit
  std::atomic<int> ckpt_at_;        // WAL size that calls for a checkpoint

  std::mutex ckpt_mu_;
  std::condition_variable ckpt_cv_;
  std::thread checkpointer_;  // guarded by ckpt_mu_
  bool ckpt_wanted_ = false;  // guarded by ckpt_mu_
  bool ckpt_stop_ = false;    // guarded by ckpt_mu_
  uint64_t ckpt_rounds_ = 0;  // guarded by ckpt_mu_: checkpoint rounds finished
  std::condition_variable ckpt_done_cv_;

  std::mutex queue_mu_;
  std::deque<WriteJob*> queue_;  // guarded by queue_mu_
  bool leading_ = false;         // guarded by queue_mu_: some caller leads

  std::mutex mu_;
  std::vector<std::unique_ptr<Conn>> idle_;  // guarded by mu_
};

}  // namespace velkor::state::sqlite
