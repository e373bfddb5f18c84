// A disk that fills up on request, for the tests of a store that cannot be
// written: while the object lives it is SQLite's default file layer (every
// connection opened from then on goes through it), passing everything to the
// system's own layer, except that every write (to the store, its journal or
// its write-ahead log) fails with SQLITE_FULL ("database or disk is full")
// while `full` is set. Reads go on.
//
//   qz::testing::FullDiskVfs disk;      // before the store is opened
//   ... open the store ...
//   disk.full = true;                    // the next write fails as on a full disk
//   disk.full = false;                   // room again
//
// Declare it before whatever opens the store, so that it outlives every
// connection through it. One at a time.
#pragma once

#include <atomic>

struct sqlite3_vfs;

namespace qz::testing {

class FullDiskVfs {
 public:
  FullDiskVfs();
  ~FullDiskVfs();
  FullDiskVfs(const FullDiskVfs&) = delete;
  FullDiskVfs& operator=(const FullDiskVfs&) = delete;

  std::atomic<bool> full{false};
  // Writes refused so far.
  std::atomic<int> refused{0};

 private:
  sqlite3_vfs* vfs_ = nullptr;
};

}  // namespace qz::testing
