/*
 * Claims the bot's store and log file at its start and words the refusal when that fails.
 * StoreLock locks the store first, then the lock file beside the store's resolved path, and writes
 * its process id there last; a failure on the way releases what it holds and throws. A refused bot
 * reads that id back to name the one in its way. The path helpers and unwritable_text serve the
 * log file's claim too.
 */
#include "qzbot/internal/file_claims.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz::bot {

namespace fs = std::filesystem;

// Normalising works on the text alone: "sub/../hard.db" loses its "sub/.." without a look at the
// disk.
fs::path absolute_of(const std::string& name) {
  std::error_code ec;
  const fs::path full = fs::absolute(name, ec);
  return (ec ? fs::path(name) : full).lexically_normal();
}

namespace {

// The process id a lock file holds, or "" when it holds none (yet).
std::string pid_in(int fd) {
  // One byte less than the buffer is read, from offset 0 whatever the descriptor's position.
  char buf[32] = {};
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return "";
  std::string text = strip(std::string(buf, static_cast<std::size_t>(n)));
  // Anything but digits counts as no id, so the file's content reaches a message only as a number.
  for (char c : text) {
    if (c < '0' || c > '9') return "";
  }
  return text;
}

}  // namespace

// `err` alone does not say what is in the way, so the disk is asked, from the most specific cause
// to the least: missing folder, folder in place of the file, existing file, else the folder around
// it. A new file refused with EROFS thus blames its folder.
std::string unwritable_text(const std::string& file, int err, const std::string& role) {
  const fs::path full = absolute_of(file);
  const std::string folder = full.parent_path().string();
  std::error_code ec;
  if (err == ENOENT && !fs::is_directory(folder, ec)) {
    return pyfmt(
        "\nError - the folder '{}' does not exist: the bot keeps {} there. Create it, or name another "
        "file in the configuration",
        strip_control(folder), role);
  }
  if (err == EISDIR || fs::is_directory(full, ec)) {
    return pyfmt(
        "\nError - '{}' is a folder, not a file: the bot keeps {} there. Remove the folder, or name another "
        "file in the configuration",
        strip_control(full.string()), role);
  }
  if (fs::exists(full, ec)) {
    return pyfmt(
        "\nError - the file '{}' cannot be written ({}): the bot keeps {} there. Let the bot's user "
        "write it, or name another file in the configuration",
        strip_control(full.string()), std::strerror(err), role);
  }
  return pyfmt(
      "\nError - the folder '{}' cannot be written ({}): the bot keeps {} there. Start the bot in a "
      "folder it may write, or name another file in the configuration",
      strip_control(folder), std::strerror(err), role);
}

std::string StoreLock::lock_file(const std::string& dbfile) { return dbfile + ".lock"; }

// weakly_canonical resolves the part of the path that exists and keeps the rest, so a store not
// yet created has a path too.
fs::path real_path_of(const std::string& name) {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(absolute_of(name), ec);
  return ec ? absolute_of(name) : real;
}

namespace {

// The process id in a lock file that a running bot holds locked, or "".
std::string holder_of(const std::string& lockfile) {
  // Opened without O_CREAT, since asking for the holder must not leave a lock file behind.
  const int fd = ::open(lockfile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string pid;
  // A shared lock is refused while another descriptor holds the exclusive one. If it is granted,
  // nobody holds the file and the id in it is a leftover of a bot that ended, so "" is returned.
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) pid = pid_in(fd);
  }
  ::close(fd);  // drops the shared lock when it was granted
  return pid;
}

ClaimRefused another_bot(const fs::path& store, const std::string& pid) {
  return ClaimRefused{pyfmt(
      "\nError - another bot{} runs on the store '{}' in the folder '{}': one store serves one bot. Stop "
      "that bot first, or give this one a store of its own (key dbfile of section [database])",
      pid.empty() ? "" : " (process " + pid + ")", strip_control(store.filename().string()),
      strip_control(store.parent_path().string()))};
}

}  // namespace

// A constructor that throws runs no destructor, so each failing path after the first open calls
// release() itself.
StoreLock::StoreLock(const std::string& dbfile) {
  const std::string store_role =
      pyfmt("its store '{}' (key dbfile of section [database]) and the store's lock", strip_control(dbfile));
  // The store itself is locked, so that every path to it finds the lock.
  store_fd_ = ::open(dbfile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (store_fd_ < 0) throw ClaimRefused{unwritable_text(dbfile, errno, store_role)};
  struct stat st {};
  if (::fstat(store_fd_, &st) == 0) links_ = st.st_nlink;
  const fs::path store = real_path_of(dbfile);
  const std::string name = lock_file(store.string());
  // LOCK_NB makes a second bot fail at once instead of waiting. The lock belongs to this one
  // opening of the file, so a second StoreLock in the same process is refused as well.
  if (::flock(store_fd_, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because the close() calls in release() may change errno.
    const int err = errno;
    release();
    if (err != EWOULDBLOCK) throw ClaimRefused{unwritable_text(dbfile, err, store_role)};
    // The lock file's name comes from the path this bot used. Through a hard link that is
    // "hard.db.lock", not the holder's "candles.db.lock", and the message may then name no
    // process.
    throw another_bot(store, holder_of(name));
  }
  const std::string role =
      pyfmt("the lock of its store '{}' (key dbfile of section [database])", strip_control(dbfile));
  fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    const int err = errno;
    release();
    throw ClaimRefused{unwritable_text(name, err, role)};
  }
  // Held by a bot that locks only this file (one of an earlier version).
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    // Read before release() closes the descriptor.
    const std::string pid = err == EWOULDBLOCK ? pid_in(fd_) : "";
    release();
    if (err != EWOULDBLOCK) throw ClaimRefused{unwritable_text(name, err, role)};
    throw another_bot(store, pid);
  }
  // Ours now: the file names this process for a bot that is refused.
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Emptied first, since a shorter id would leave the tail of a longer one: "99" written over
  // "12345" would read "99", then "45". A short write counts as a failure.
  if (::ftruncate(fd_, 0) != 0 ||
      ::pwrite(fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    const int err = errno;
    release();
    throw ClaimRefused{unwritable_text(name, err, role)};
  }
}

// Resetting each descriptor to -1 makes a repeated call do nothing.
void StoreLock::release() {
  // Closing the files drops the locks.
  for (int* fd : {&fd_, &store_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

StoreLock::~StoreLock() { release(); }

// Takes no lock and keeps nothing open. O_APPEND leaves an existing log's content alone.
void claim_log_file(const std::string& botlog) {
  const int fd = ::open(botlog.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int err = errno;
    throw ClaimRefused{unwritable_text(
        botlog, err, pyfmt("its log '{}' (key botlog of section [common])", strip_control(botlog)))};
  }
  ::close(fd);
}

}  // namespace qz::bot
