/*
 * Keeps one atomic double in a mapped file: both constructors go through map(), which points time_
 * into the mapping, and the destructor unmaps it. The creating constructor must finish before
 * another process attaches, since attaching neither sizes the file nor sets a time.
 */
#include "testsupport/shared_time.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

namespace qz::testing {

namespace {
constexpr std::size_t kSize = sizeof(std::atomic<double>);
}

SharedTime::SharedTime(const std::filesystem::path& file, double start) {
  map(file, true);
  time_->store(start);
}

SharedTime::SharedTime(const std::filesystem::path& file) { map(file, false); }

SharedTime::~SharedTime() {
  if (time_ != nullptr) ::munmap(static_cast<void*>(time_), kSize);
}

void SharedTime::map(const std::filesystem::path& file, bool create) {
  const int fd =
      ::open(file.c_str(), create ? O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC : O_RDWR | O_CLOEXEC, 0600);
  auto fail = [&](const char* what) {
    // The text is built before close(), which may overwrite errno.
    const std::string text =
        std::string("shared time ") + file.string() + ": " + what + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    throw std::runtime_error(text);
  };
  if (fd < 0) fail("cannot open");
  // O_TRUNC leaves the file empty, and touching a mapped page wholly past its end raises SIGBUS,
  // so it needs its size first.
  if (create && ::ftruncate(fd, static_cast<off_t>(kSize)) != 0) fail("cannot size");
  void* p = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) fail("cannot map");
  ::close(fd);
  // A lock-free atomic is address-free: both processes use it in place. The
  // creator constructs it; the others take what is there.
  time_ = create ? new (p) std::atomic<double>(0.0) : static_cast<std::atomic<double>*>(p);
}

}  // namespace qz::testing
