// A simulated time that several processes share: one double in a small file
// that each process maps (MAP_SHARED), read and moved as a lock-free atomic.
// The crash-point test's bot runs in a child process whose waits move the
// time, while the simulated exchange and chat in the test's process stamp
// and check by it.
//
//   qz::testing::SharedTime t(dir / "clock", 1'700'000'000.0);  // creates the file
//   qz::testing::SharedTime u(dir / "clock");                    // another process maps it
//   qz::sim::ManualClock clock(u.value());                       // moves for both
#pragma once

#include <atomic>
#include <filesystem>

namespace qz::testing {

class SharedTime {
 public:
  // Creates (or truncates) the file and sets the time to `start`.
  SharedTime(const std::filesystem::path& file, double start);
  // Maps a file another process created. Throws std::runtime_error naming
  // the file when it cannot.
  explicit SharedTime(const std::filesystem::path& file);
  ~SharedTime();
  SharedTime(const SharedTime&) = delete;
  SharedTime& operator=(const SharedTime&) = delete;

  std::atomic<double>& value() { return *time_; }

 private:
  void map(const std::filesystem::path& file, bool create);
  std::atomic<double>* time_ = nullptr;
};

}  // namespace qz::testing
