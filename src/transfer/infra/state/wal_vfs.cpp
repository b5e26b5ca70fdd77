#include "transfer/infra/state/wal_vfs.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace velkor::state::sqlite {

namespace {

constexpr const char* kVfsName = "velkor-wal";

// A WAL frame header; the only 24-byte write SQLite makes to a WAL file.
constexpr int kFrameHeaderSize = 24;
// The default VFS writes at most 128 KiB - 1 bytes per call (it never needs
// more for one page), so longer runs go out in pieces of this size.
constexpr size_t kMaxWrite = 124 * 1024;
// Spilled frames of a large transaction are written out at this size.
constexpr size_t kMaxBuffer = 1 << 20;

sqlite3_vfs* g_real = nullptr;
std::atomic<uint64_t> g_late_flushes{0};

// Frames appended to a WAL and not yet written, all contiguous.
struct WalBuffer {
  std::vector<char> data;
  sqlite3_int64 offset = 0;           // file offset of data[0]
  sqlite3_int64 last_end = -1;        // end of the latest write, buffered or not
  sqlite3_int64 commit_data_at = -1;  // where the page of a commit frame goes
};

struct ShimFile;

struct ShimFile {
  sqlite3_file base;   // methods are ours
  sqlite3_file* real;  // the default VFS's file, allocated just after this
  WalBuffer* wal_buf;  // WAL files only
  ShimFile* db;        // a WAL's main database file
  ShimFile* wal;       // a main database's open WAL file
};

constexpr int kShimSize = static_cast<int>((sizeof(ShimFile) + 7) & ~size_t{7});

ShimFile* Shim(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f); }
sqlite3_file* Real(sqlite3_file* f) { return Shim(f)->real; }

uint32_t BigEndian32(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

int Flush(ShimFile* f) {
  WalBuffer* w = f->wal_buf;
  if (w == nullptr) return SQLITE_OK;
  w->commit_data_at = -1;
  if (w->data.empty()) return SQLITE_OK;
  int rc = SQLITE_OK;
  for (size_t done = 0; done < w->data.size() && rc == SQLITE_OK;) {
    const size_t n = std::min(w->data.size() - done, kMaxWrite);
    rc = f->real->pMethods->xWrite(f->real, w->data.data() + done, static_cast<int>(n),
                                   w->offset + static_cast<sqlite3_int64>(done));
    done += n;
  }
  // On failure the transaction fails with this error and its frames are
  // never published, so they are dropped rather than retried.
  w->data.clear();
  return rc;
}

// Flushes the file's own buffer (a WAL) or its WAL's (a main database).
int FlushAny(sqlite3_file* f) {
  ShimFile* s = Shim(f);
  if (s->wal_buf != nullptr) return Flush(s);
  if (s->wal != nullptr) return Flush(s->wal);
  return SQLITE_OK;
}

int ShimClose(sqlite3_file* f) {
  ShimFile* s = Shim(f);
  int flush_rc = FlushAny(f);
  if (s->wal_buf != nullptr) {
    delete s->wal_buf;
    s->wal_buf = nullptr;
    if (s->db != nullptr) s->db->wal = nullptr;
  }
  if (s->wal != nullptr) s->wal->db = nullptr;
  int rc = s->real->pMethods->xClose(s->real);
  return rc != SQLITE_OK ? rc : flush_rc;
}

int ShimRead(sqlite3_file* f, void* buf, int amt, sqlite3_int64 off) {
  if (int rc = FlushAny(f); rc != SQLITE_OK) return rc;
  return Real(f)->pMethods->xRead(Real(f), buf, amt, off);
}

int ShimWrite(sqlite3_file* f, const void* buf, int amt, sqlite3_int64 off) {
  ShimFile* s = Shim(f);
  WalBuffer* w = s->wal_buf;
  if (w == nullptr) return s->real->pMethods->xWrite(s->real, buf, amt, off);

  const bool completes_commit = off == w->commit_data_at;
  const bool follows_last = off == w->last_end;
  const bool commit_header =
      amt == kFrameHeaderSize && BigEndian32(static_cast<const char*>(buf) + 4) != 0;
  w->commit_data_at = -1;
  if (!w->data.empty() && off != w->offset + static_cast<sqlite3_int64>(w->data.size())) {
    if (int rc = Flush(s); rc != SQLITE_OK) return rc;
  }
  if (w->data.empty()) w->offset = off;
  const char* p = static_cast<const char*>(buf);
  w->data.insert(w->data.end(), p, p + amt);
  w->last_end = off + amt;

  if (commit_header) {
    // A commit header that does not continue the latest write is written at
    // once: either it is being rewritten in place (new checksums) and no
    // page write follows, or the WAL was just started over.
    if (!follows_last) {
      if (int rc = Flush(s); rc != SQLITE_OK) return rc;
    }
    // The page of the commit frame completes the commit.
    w->commit_data_at = off + amt;
    return SQLITE_OK;
  }
  if (completes_commit || w->data.size() >= kMaxBuffer) return Flush(s);
  return SQLITE_OK;
}

int ShimTruncate(sqlite3_file* f, sqlite3_int64 size) {
  if (int rc = FlushAny(f); rc != SQLITE_OK) return rc;
  return Real(f)->pMethods->xTruncate(Real(f), size);
}

int ShimSync(sqlite3_file* f, int flags) {
  if (int rc = FlushAny(f); rc != SQLITE_OK) return rc;
  return Real(f)->pMethods->xSync(Real(f), flags);
}

int ShimFileSize(sqlite3_file* f, sqlite3_int64* size) {
  if (int rc = FlushAny(f); rc != SQLITE_OK) return rc;
  return Real(f)->pMethods->xFileSize(Real(f), size);
}

int ShimLock(sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
int ShimUnlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
int ShimCheckReservedLock(sqlite3_file* f, int* out) {
  return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}

int ShimFileControl(sqlite3_file* f, int op, void* arg) {
  if (Shim(f)->wal_buf != nullptr) {
    if (int rc = Flush(Shim(f)); rc != SQLITE_OK) return rc;
  }
  if (op == SQLITE_FCNTL_VFSNAME) {
    int rc = Real(f)->pMethods->xFileControl(Real(f), op, arg);
    if (rc == SQLITE_OK) {
      auto** name = static_cast<char**>(arg);
      char* wrapped = sqlite3_mprintf("%s/%z", kVfsName, *name);
      *name = wrapped;
    }
    return rc;
  }
  return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}

int ShimSectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int ShimDeviceCharacteristics(sqlite3_file* f) {
  return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}

int ShimShmMap(sqlite3_file* f, int page, int page_size, int extend, void volatile** out) {
  return Real(f)->pMethods->xShmMap(Real(f), page, page_size, extend, out);
}

int ShimShmLock(sqlite3_file* f, int offset, int n, int flags) {
  if (int rc = FlushAny(f); rc != SQLITE_OK) return rc;
  return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}

void ShimShmBarrier(sqlite3_file* f) {
  // A commit is about to be published. Its frames were written when its
  // commit frame completed; anything still buffered here must reach the file
  // first, and if it cannot, publishing would point readers at frames that
  // are not there. Stopping leaves the WAL as it was, without this commit,
  // whose caller has not been told it succeeded.
  ShimFile* s = Shim(f);
  if (s->wal != nullptr && !s->wal->wal_buf->data.empty()) {
    g_late_flushes.fetch_add(1, std::memory_order_relaxed);
  }
  if (FlushAny(f) != SQLITE_OK) {
    std::fputs("velkor: cannot write the state database's WAL; stopping\n", stderr);
    std::abort();
  }
  Real(f)->pMethods->xShmBarrier(Real(f));
}

int ShimShmUnmap(sqlite3_file* f, int delete_flag) {
  return Real(f)->pMethods->xShmUnmap(Real(f), delete_flag);
}

int ShimFetch(sqlite3_file* f, sqlite3_int64 off, int amt, void** out) {
  return Real(f)->pMethods->xFetch(Real(f), off, amt, out);
}

int ShimUnfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
  return Real(f)->pMethods->xUnfetch(Real(f), off, p);
}

const sqlite3_io_methods kMethods = {
    3,
    ShimClose,
    ShimRead,
    ShimWrite,
    ShimTruncate,
    ShimSync,
    ShimFileSize,
    ShimLock,
    ShimUnlock,
    ShimCheckReservedLock,
    ShimFileControl,
    ShimSectorSize,
    ShimDeviceCharacteristics,
    ShimShmMap,
    ShimShmLock,
    ShimShmBarrier,
    ShimShmUnmap,
    ShimFetch,
    ShimUnfetch,
};

int ShimOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  ShimFile* s = Shim(f);
  s->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + kShimSize);
  s->wal_buf = nullptr;
  s->db = nullptr;
  s->wal = nullptr;
  int rc = g_real->xOpen(g_real, name, s->real, flags, out_flags);
  if (s->real->pMethods == nullptr) {
    s->base.pMethods = nullptr;
    return rc;
  }
  // Every method of ours forwards to the file's own; a file of an older
  // method version would lack some of them.
  if (s->real->pMethods->iVersion < 3) {
    s->real->pMethods->xClose(s->real);
    s->base.pMethods = nullptr;
    return SQLITE_CANTOPEN;
  }
  s->base.pMethods = &kMethods;
  if (rc == SQLITE_OK && (flags & SQLITE_OPEN_WAL) != 0 && name != nullptr) {
    s->wal_buf = new WalBuffer;
    sqlite3_file* db = sqlite3_database_file_object(name);
    if (db != nullptr && db->pMethods == &kMethods) {
      s->db = Shim(db);
      s->db->wal = s;
    }
  }
  return rc;
}

int ShimDelete(sqlite3_vfs*, const char* name, int sync_dir) {
  return g_real->xDelete(g_real, name, sync_dir);
}
int ShimAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_real->xAccess(g_real, name, flags, out);
}
int ShimFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_real->xFullPathname(g_real, name, n, out);
}
void* ShimDlOpen(sqlite3_vfs*, const char* name) { return g_real->xDlOpen(g_real, name); }
void ShimDlError(sqlite3_vfs*, int n, char* msg) { g_real->xDlError(g_real, n, msg); }
void (*ShimDlSym(sqlite3_vfs*, void* h, const char* sym))(void) {
  return g_real->xDlSym(g_real, h, sym);
}
void ShimDlClose(sqlite3_vfs*, void* h) { g_real->xDlClose(g_real, h); }
int ShimRandomness(sqlite3_vfs*, int n, char* out) { return g_real->xRandomness(g_real, n, out); }
int ShimSleep(sqlite3_vfs*, int us) { return g_real->xSleep(g_real, us); }
int ShimCurrentTime(sqlite3_vfs*, double* out) { return g_real->xCurrentTime(g_real, out); }
int ShimGetLastError(sqlite3_vfs*, int n, char* out) {
  return g_real->xGetLastError(g_real, n, out);
}
int ShimCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  return g_real->xCurrentTimeInt64(g_real, out);
}
int ShimSetSystemCall(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr p) {
  return g_real->xSetSystemCall(g_real, name, p);
}
sqlite3_syscall_ptr ShimGetSystemCall(sqlite3_vfs*, const char* name) {
  return g_real->xGetSystemCall(g_real, name);
}
const char* ShimNextSystemCall(sqlite3_vfs*, const char* name) {
  return g_real->xNextSystemCall(g_real, name);
}

const char* Register() {
  sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
  if (real == nullptr || real->iVersion < 3) return nullptr;
  g_real = real;
  static sqlite3_vfs vfs{};
  vfs.iVersion = 3;
  vfs.szOsFile = kShimSize + real->szOsFile;
  vfs.mxPathname = real->mxPathname;
  vfs.zName = kVfsName;
  vfs.xOpen = ShimOpen;
  vfs.xDelete = ShimDelete;
  vfs.xAccess = ShimAccess;
  vfs.xFullPathname = ShimFullPathname;
  vfs.xDlOpen = ShimDlOpen;
  vfs.xDlError = ShimDlError;
  vfs.xDlSym = ShimDlSym;
  vfs.xDlClose = ShimDlClose;
  vfs.xRandomness = ShimRandomness;
  vfs.xSleep = ShimSleep;
  vfs.xCurrentTime = ShimCurrentTime;
  vfs.xGetLastError = ShimGetLastError;
  vfs.xCurrentTimeInt64 = ShimCurrentTimeInt64;
  vfs.xSetSystemCall = ShimSetSystemCall;
  vfs.xGetSystemCall = ShimGetSystemCall;
  vfs.xNextSystemCall = ShimNextSystemCall;
  if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) return nullptr;
  return kVfsName;
}

}  // namespace

const char* BufferedWalVfs() {
  static const char* name = Register();
  return name;
}

uint64_t BufferedWalLateFlushes() { return g_late_flushes.load(std::memory_order_relaxed); }

}  // namespace velkor::state::sqlite
