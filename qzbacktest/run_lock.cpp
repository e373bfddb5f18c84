#include "qzbacktest/run_lock.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace qz::backtest {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int err) {
  throw std::runtime_error("cannot " + what + " the lock file '" + path + "': " + std::strerror(err));
}

// The process id the file names, 0 when it names none (yet).
long pid_in(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  long pid = 0;
  for (ssize_t k = 0; k < n && text[k] >= '0' && text[k] <= '9'; ++k) {
    pid = pid * 10 + (text[k] - '0');
    if (pid > 1'000'000'000L) return 0;
  }
  return pid;
}

// Whether `fd` is still the file at `path` (the run that held it may have
// removed it, and another one created it anew).
bool still_at_path(int fd, const std::string& path) {
  struct stat held {
  }, named{};
  if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

std::optional<RunLock> RunLock::take(const std::string& path, long* holder) {
  *holder = 0;
  // The holder writes its id right after locking; a refused run that finds
  // the file still empty looks again a few times.
  int empty_reads = 0;
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) fail("create", path, errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      if (err != EWOULDBLOCK) {
        ::close(fd);
        fail("lock", path, err);
      }
      const long pid = pid_in(fd);
      ::close(fd);
      if (pid == 0 && ++empty_reads < 1000) {
        sched_yield();
        continue;
      }
      *holder = pid;
      return std::nullopt;
    }
    if (!still_at_path(fd, path)) {
      ::close(fd);
      continue;
    }
    const std::string text = std::to_string(static_cast<long>(::getpid())) + "\n";
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
      const int err = errno;
      ::unlink(path.c_str());
      ::close(fd);
      fail("write", path, err);
    }
    return RunLock(path, fd);
  }
}

void RunLock::release() noexcept {
  if (fd_ < 0) return;
  if (still_at_path(fd_, path_)) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

RunLock::~RunLock() { release(); }

RunLock::RunLock(RunLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

}  // namespace qz::backtest
