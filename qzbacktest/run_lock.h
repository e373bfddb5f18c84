// One qzbacktest run per output name in a folder. A run holds an advisory
// lock (flock) on "<output base name>.lock" for its whole life; the file
// holds the run's process id. A second run with the same output name is
// refused at once, naming that id; runs with other names (the pieces of a
// -r split, each named after its file) go on side by side. The kernel
// releases the lock when the process ends, however it ends: a file left by a
// killed run is taken over by the next one.
//
//   long holder = 0;
//   std::optional<qz::backtest::RunLock> lock = qz::backtest::RunLock::take("qzbacktest.lock", &holder);
//   if (!lock) ...;   // another process (holder) runs with this name
#pragma once

#include <optional>
#include <string>

namespace qz::backtest {

class RunLock {
 public:
  // Creates the file when missing, locks it and writes this process's id
  // into it. No value when another process holds it: *holder is then its id
  // (0 when the file names none). A file that cannot be created or locked
  // throws std::runtime_error naming it.
  static std::optional<RunLock> take(const std::string& path, long* holder);

  // Removes the file while still holding the lock, then releases it: a run
  // starting meanwhile finds its lock on a removed file and takes a new one.
  ~RunLock();
  RunLock(RunLock&& other) noexcept;
  RunLock& operator=(RunLock&& other) noexcept;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  const std::string& path() const { return path_; }

 private:
  RunLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  void release() noexcept;

  std::string path_;
  int fd_ = -1;
};

}  // namespace qz::backtest
