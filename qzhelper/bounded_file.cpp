#include "qzhelper/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "qzhelper/pyformat.h"

namespace qz {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string error_text(int err) { return std::strerror(err); }

// Opens `path` for reading if it is a regular file; fills `st`.
Fd open_regular(const std::string& path, std::string_view what, struct stat& st) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) throw InputError(pyfmt("cannot open {}: {}", what, error_text(errno)));
  if (::fstat(fd.get(), &st) != 0) throw InputError(pyfmt("cannot read {}: {}", what, error_text(errno)));
  if (!S_ISREG(st.st_mode)) throw InputError(pyfmt("{} is not a regular file", what));
  return fd;
}

}  // namespace

FileTail read_regular_file_tail(const std::string& path, std::string_view what, std::size_t tail_bytes) {
  struct stat st {};
  const Fd fd = open_regular(path, what, st);
  FileTail tail;
  tail.size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t start = tail.size > tail_bytes ? tail.size - tail_bytes : 0;
  tail.text.resize(static_cast<std::size_t>(tail.size - start));
  std::size_t used = 0;
  // A file that shrinks meanwhile gives what is left; one that grows, no more.
  while (used < tail.text.size()) {
    const ssize_t n =
        ::pread(fd.get(), tail.text.data() + used, tail.text.size() - used, static_cast<off_t>(start + used));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw InputError(pyfmt("cannot read {}: {}", what, error_text(errno)));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  tail.text.resize(used);
  return tail;
}

std::string read_regular_file(const std::string& path, std::string_view what, std::size_t max_bytes) {
  struct stat st {};
  const Fd fd = open_regular(path, what, st);
  const auto too_large = [&] {
    return InputError(pyfmt("{} is larger than the limit of {} bytes", what, max_bytes));
  };
  if (static_cast<unsigned long long>(st.st_size) > max_bytes) throw too_large();

  // The file may grow while it is read: read at most one byte past the limit.
  std::string text;
  text.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) {
      if (used > max_bytes) throw too_large();
      text.resize(std::min(max_bytes + 1, text.size() * 2 + 4096));
    }
    const ssize_t n = ::read(fd.get(), text.data() + used, text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw InputError(pyfmt("cannot read {}: {}", what, error_text(errno)));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > max_bytes) throw too_large();
  text.resize(used);
  return text;
}

}  // namespace qz
