/*
 * Runs a program in a forked child and collects its standard output and error from one pipe in
 * output_. read_until and finish both read through read_some; finish then reaps the child and
 * clears pid_, which tells the destructor that nothing is left to kill. A child that fails before
 * its program starts can't throw to the parent, so it exits with 124 to 127, by the step that
 * failed.
 */
#include "testsupport/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace qz::testing {

bool drop_file_mode_rights() {
  if (::geteuid() != 0) return true;
  bool dropped = true;
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
    dropped = ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) == 0 && dropped;
  if (dropped) return true;
  // The user id changes last: once it is no longer root, the groups can't be changed.
  return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                           const ChildOptions& options) {
  const int pipe_bytes = options.pipe_bytes;
  // Everything the child needs is made before the fork: after it, only
  // calls that are safe in a forked copy of a process with threads.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string where = dir.string();
  int fds[2];
  // Close-on-exec drops the child's spare pipe ends at execv, while the copies made by dup2 stay
  // open. A leftover write end would keep the parent from seeing the end of output.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe_bytes > 0) ::fcntl(fds[0], F_SETPIPE_SZ, pipe_bytes);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    if (::chdir(where.c_str()) != 0) ::_exit(126);
    // Folder and limits come before the rights are dropped, as raising a hard limit needs
    // privileges.
    for (const auto& [resource, limit] : options.limits) {
      const struct rlimit l { limit, limit };
      if (::setrlimit(resource, &l) != 0) ::_exit(125);
    }
    if (options.held_by_file_modes && !drop_file_mode_rights()) ::_exit(124);
    // An ignored signal stays ignored across execv, unlike a handler.
    for (const int signum : options.ignored_signals) ::signal(signum, SIG_IGN);
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  fd_ = fds[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (fd_ >= 0) ::close(fd_);
}

bool ChildProcess::read_some() {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      output_.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

bool ChildProcess::read_until(std::string_view text) {
  // Searches all output so far, so text that has already been read returns true at once.
  while (output_.find(text) == std::string::npos) {
    if (!read_some()) return false;
  }
  return true;
}

void ChildProcess::signal(int signum) const { ::kill(pid_, signum); }

int ChildProcess::finish() {
  // Reading to the end before waiting keeps a child with much output from blocking on a full pipe.
  while (read_some()) {
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

ChildResult run_child(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                      const ChildOptions& options) {
  ChildProcess p(argv, dir, options);
  const int status = p.finish();
  return {status, p.output()};
}

}  // namespace qz::testing
