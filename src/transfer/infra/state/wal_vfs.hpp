// A thin SQLite VFS over the default one that gathers the frames a commit
// appends to the WAL into one write.
//
// SQLite writes every WAL frame as two system calls (its 24-byte header, then
// the page), so a commit touching a handful of pages costs a dozen or more
// writes; on virtual machines each system call is expensive enough to bound
// the store's write rate. This layer buffers appended frames in memory and
// writes them in one call when the commit frame is complete, before SQLite
// publishes the commit in the shared WAL index, so no reader, in this
// process or another, can see a frame that is not yet in the file. Anything
// that reads, syncs, truncates or sizes the WAL, or takes a WAL-index lock,
// writes the buffer out first. Files other than WALs, locking and the shared
// memory are the default VFS's own, so other processes using the default
// VFS share the database as usual.
#pragma once

#include <cstdint>

namespace velkor::state::sqlite {

// Registers the VFS (once, not as the default) and returns its name for
// sqlite3_open_v2; null if registration failed, in which case callers use
// the default VFS.
const char* BufferedWalVfs();

// How often frames were still buffered when a commit was published, so that
// only the last-resort flush wrote them (its failure stops the process).
// Always zero unless this layer misreads SQLite's writes; tests check it.
uint64_t BufferedWalLateFlushes();

}  // namespace velkor::state::sqlite
