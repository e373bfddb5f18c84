// A program run as a child process for end-to-end tests: started in a folder,
// its standard output and error read from one pipe, signalled, waited for.
//   qz::testing::ChildProcess p({"/path/qzbacktest", "-c", "x.ini"}, dir);
//   ASSERT_TRUE(p.read_until("Test 'b'"));   // the child has printed this far
//   p.signal(SIGINT);
//   EXPECT_EQ(p.finish(), 130);              // its exit status, the rest read (-2: killed by SIGINT)
// With a small pipe (pipe_bytes) and no reading, a child that prints more
// than that waits in its next print until the test reads on.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qz::testing {

class ChildProcess {
 public:
  // argv[0] is the program's path. pipe_bytes 0 keeps the system's pipe size.
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& dir, int pipe_bytes = 0);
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
ChildResult run_child(const std::vector<std::string>& argv, const std::filesystem::path& dir);

}  // namespace qz::testing
