/*
 * Puts a thin file layer between SQLite and the system's own, which can refuse writes as a full
 * disk does. The constructor finds the system's layer and registers this one as the default; from
 * then on x_open wraps each opened file and gives it the method table kMethods, whose functions
 * pass the call to the real file behind the header. SQLite calls plain functions here, so they
 * reach the object and the real layer through g_disk and g_real, which is why one object at a time
 * can exist.
 */
#include "testsupport/full_disk_vfs.h"

#include <sqlite3.h>

#include <cstring>
#include <stdexcept>

namespace qz::testing {

namespace {

FullDiskVfs* g_disk = nullptr;  // the one that is registered
sqlite3_vfs* g_real = nullptr;  // the system's layer below it

// An open file: the system's file follows this header in the same block.
struct File {
  // Must stay the first member: SQLite knows the file by a sqlite3_file pointer, and file_of casts
  // that same address back to File.
  sqlite3_file base;
  // The real file starts right after this header, in memory SQLite allocates from szOsFile; this
  // class allocates nothing for it.
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

File* file_of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

int x_close(sqlite3_file* f) { return file_of(f)->real()->pMethods->xClose(file_of(f)->real()); }
int x_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
  return file_of(f)->real()->pMethods->xRead(file_of(f)->real(), buf, n, off);
}
int x_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  // The flag is read at each write, so a test can switch it while files are open. A refused write
  // leaves the real file untouched and is counted; reads, syncs and truncates do not look at the
  // flag.
  if (g_disk && g_disk->full.load()) {
    ++g_disk->refused;
    return SQLITE_FULL;
  }
  return file_of(f)->real()->pMethods->xWrite(file_of(f)->real(), buf, n, off);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  return file_of(f)->real()->pMethods->xTruncate(file_of(f)->real(), size);
}
int x_sync(sqlite3_file* f, int flags) {
  return file_of(f)->real()->pMethods->xSync(file_of(f)->real(), flags);
}
int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
  return file_of(f)->real()->pMethods->xFileSize(file_of(f)->real(), size);
}
int x_lock(sqlite3_file* f, int level) {
  return file_of(f)->real()->pMethods->xLock(file_of(f)->real(), level);
}
int x_unlock(sqlite3_file* f, int level) {
  return file_of(f)->real()->pMethods->xUnlock(file_of(f)->real(), level);
}
int x_check_reserved(sqlite3_file* f, int* out) {
  return file_of(f)->real()->pMethods->xCheckReservedLock(file_of(f)->real(), out);
}
int x_file_control(sqlite3_file* f, int op, void* arg) {
  return file_of(f)->real()->pMethods->xFileControl(file_of(f)->real(), op, arg);
}
int x_sector_size(sqlite3_file* f) { return file_of(f)->real()->pMethods->xSectorSize(file_of(f)->real()); }
int x_device(sqlite3_file* f) {
  return file_of(f)->real()->pMethods->xDeviceCharacteristics(file_of(f)->real());
}

// The shared memory of a store's write-ahead log is the system's own (a
// full disk refuses the log's writes, which go through x_write).
int x_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return file_of(f)->real()->pMethods->xShmMap(file_of(f)->real(), region, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return file_of(f)->real()->pMethods->xShmLock(file_of(f)->real(), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) { file_of(f)->real()->pMethods->xShmBarrier(file_of(f)->real()); }
int x_shm_unmap(sqlite3_file* f, int delete_flag) {
  return file_of(f)->real()->pMethods->xShmUnmap(file_of(f)->real(), delete_flag);
}

// Version 2: shared memory (for the write-ahead log), no memory mapping.
const sqlite3_io_methods kMethods = {
    2,          x_close,       x_read,           x_write,        x_truncate,    x_sync,   x_file_size,
    x_lock,     x_unlock,      x_check_reserved, x_file_control, x_sector_size, x_device, x_shm_map,
    x_shm_lock, x_shm_barrier, x_shm_unmap,      nullptr,        nullptr};

int x_open(sqlite3_vfs* /*vfs*/, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  File* file = file_of(f);
  // Cleared first, so that a failed open leaves no methods set and SQLite does not call xClose on
  // a file that was never opened.
  file->base.pMethods = nullptr;
  // The real layer gets its own sqlite3_vfs pointer, not the one SQLite passed in, since that one
  // is this wrapper. The functions below do the same.
  const int rc = g_real->xOpen(g_real, name, file->real(), flags, out_flags);
  // SQLite calls xClose only on a file whose methods are set.
  if (rc == SQLITE_OK && file->real()->pMethods) file->base.pMethods = &kMethods;
  return rc;
}
int x_delete(sqlite3_vfs*, const char* name, int sync) { return g_real->xDelete(g_real, name, sync); }
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_real->xAccess(g_real, name, flags, out);
}
int x_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_real->xFullPathname(g_real, name, n, out);
}
void* x_dl_open(sqlite3_vfs*, const char* name) { return g_real->xDlOpen(g_real, name); }
void x_dl_error(sqlite3_vfs*, int n, char* msg) { g_real->xDlError(g_real, n, msg); }
void (*x_dl_sym(sqlite3_vfs*, void* h, const char* sym))(void) { return g_real->xDlSym(g_real, h, sym); }
void x_dl_close(sqlite3_vfs*, void* h) { g_real->xDlClose(g_real, h); }
int x_randomness(sqlite3_vfs*, int n, char* out) { return g_real->xRandomness(g_real, n, out); }
int x_sleep(sqlite3_vfs*, int us) { return g_real->xSleep(g_real, us); }
int x_current_time(sqlite3_vfs*, double* out) { return g_real->xCurrentTime(g_real, out); }
int x_last_error(sqlite3_vfs*, int n, char* out) {
  // SQLite allows a layer without xGetLastError, so the pointer is tested before the call, and 0
  // stands for no error code.
  return g_real->xGetLastError ? g_real->xGetLastError(g_real, n, out) : 0;
}

}  // namespace

FullDiskVfs::FullDiskVfs() {
  if (g_disk) throw std::logic_error("FullDiskVfs: one at a time");
  sqlite3_initialize();
  // Has to come before the registration below: once this layer is the default, the same lookup
  // would return it, and each call would end up calling itself.
  g_real = sqlite3_vfs_find(nullptr);
  if (!g_real) throw std::runtime_error("FullDiskVfs: SQLite has no default file layer");
  vfs_ = new sqlite3_vfs{};
  // Version 1 of the structure ends with xGetLastError, so SQLite asks for the time through
  // xCurrentTime and does not look for the later members.
  vfs_->iVersion = 1;
  // Room for both parts of an open file: with a header of 8 bytes and a system file of 120, SQLite
  // sets aside 128. A smaller value would let the real layer write past the block.
  vfs_->szOsFile = static_cast<int>(sizeof(File)) + g_real->szOsFile;
  vfs_->mxPathname = g_real->mxPathname;
  vfs_->zName = "qz-full-disk";
  vfs_->xOpen = x_open;
  vfs_->xDelete = x_delete;
  vfs_->xAccess = x_access;
  vfs_->xFullPathname = x_full_pathname;
  vfs_->xDlOpen = x_dl_open;
  vfs_->xDlError = x_dl_error;
  vfs_->xDlSym = x_dl_sym;
  vfs_->xDlClose = x_dl_close;
  vfs_->xRandomness = x_randomness;
  vfs_->xSleep = x_sleep;
  vfs_->xCurrentTime = x_current_time;
  vfs_->xGetLastError = x_last_error;
  // Set before the layer is registered, so that a write through it finds the object whose flag it
  // has to read.
  g_disk = this;
  sqlite3_vfs_register(vfs_, 1);
}

FullDiskVfs::~FullDiskVfs() {
  // The system's layer becomes the default again before the structure is freed, so that later
  // connections do not reach it. Connections opened through this layer keep using the structure
  // and have to be closed by now.
  sqlite3_vfs_unregister(vfs_);
  sqlite3_vfs_register(g_real, 1);
  delete vfs_;
  g_disk = nullptr;
}

}  // namespace qz::testing
