// Runs a test inside a folder: changes the working directory for the lifetime
// of the object and restores the old one afterwards, for code that works with
// paths relative to it ("data/...", "cache/...").
//   qz::testing::TempDir dir;  qz::testing::ScopedWorkingDir cwd(dir.path());
#pragma once

#include <filesystem>

namespace qz::testing {

class ScopedWorkingDir {
 public:
  explicit ScopedWorkingDir(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedWorkingDir() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
  }
  ScopedWorkingDir(const ScopedWorkingDir&) = delete;
  ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

 private:
  std::filesystem::path old_;
};

}  // namespace qz::testing
