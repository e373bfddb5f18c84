// A program run as a child process for end-to-end tests: started in a folder,
// its standard output and error read from one pipe, signalled, waited for.
//   qz::testing::ChildProcess p({"/path/qzbacktest", "-c", "x.ini"}, dir);
//   ASSERT_TRUE(p.read_until("Test 'b'"));   // the child has printed this far
//   p.signal(SIGINT);
//   EXPECT_EQ(p.finish(), 130);              // its exit status, the rest read (-2: killed by SIGINT)
// With a small pipe (pipe_bytes) and no reading, a child that prints more
// than that waits in its next print until the test reads on. ChildOptions
// start it as a user the file modes hold (tests run as root), or under
// resource limits (ulimit), or with signals ignored as nohup leaves them:
//   qz::testing::ChildProcess p({bin}, dir, {.limits = {{RLIMIT_FSIZE, 65536}}});
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qz::testing {

// For a forked child before it runs its program, safe after fork: root keeps
// its files but loses the rights that pass over file modes (CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH, CAP_FOWNER) from its bounding set, so the program it
// runs next is held by the modes; where that is not allowed it becomes
// nobody. False when neither worked.
bool drop_file_mode_rights();

struct ChildOptions {
  int pipe_bytes = 0;  // 0: the system's pipe size
  bool held_by_file_modes = false;
  std::vector<std::pair<int, rlim_t>> limits;  // setrlimit(resource, soft and hard limit)
  std::vector<int> ignored_signals;            // signals the child starts with ignored (as nohup does)
};

class ChildProcess {
 public:
  // argv[0] is the program's path. pipe_bytes 0 keeps the system's pipe size.
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& dir, int pipe_bytes = 0)
      : ChildProcess(
            argv, dir,
            ChildOptions{
                .pipe_bytes = pipe_bytes, .held_by_file_modes = false, .limits = {}, .ignored_signals = {}}) {
  }
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& dir,
               const ChildOptions& options);
  // A child still running is killed and reaped.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Reads until the output holds `text` (true) or the child closed it (false).
  bool read_until(std::string_view text);
  void signal(int signum) const;
  // Reads the rest and waits: the exit status, or minus the signal that killed it.
  int finish();
  const std::string& output() const { return output_; }

 private:
  bool read_some();

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string output_;
};

// Runs a program to its end: its exit status (as finish() gives it) and output.
struct ChildResult {
  int status;
  std::string output;
};
ChildResult run_child(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                      const ChildOptions& options = {});

}  // namespace qz::testing
