// A store as it stands at one moment, for tests that play a kill in process:
// its file and its write-ahead log ("<file>-wal", where the last commits live
// until they are moved into the file) are copied together, and put back
// together before the next start.
//
//   qz::testing::copy_store(db, kept);   // what a kill now would leave
//   qz::testing::copy_store(kept, db);   // the next start finds that
//
// Header-only.
#pragma once

#include <filesystem>

namespace qz::testing {

inline void copy_store(const std::filesystem::path& from, const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  const fs::path from_wal = from.string() + "-wal";
  const fs::path to_wal = to.string() + "-wal";
  if (fs::exists(from_wal)) {
    fs::copy_file(from_wal, to_wal, fs::copy_options::overwrite_existing);
  } else {
    fs::remove(to_wal);
  }
}

}  // namespace qz::testing
