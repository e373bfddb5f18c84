// Captures what the code under test prints to standard output.
//   qz::testing::CapturedStdout out;  ...;  EXPECT_EQ(out.take(), "line\n");
#pragma once

#include <string>

namespace qz::testing {

class CapturedStdout {
 public:
  CapturedStdout();
  ~CapturedStdout();
  // Everything printed since construction (or the previous take()).
  std::string take();

 private:
  bool active_ = false;
};

// What fn() prints. Capture has ended when it returns, so a failing check on
// the result is reported on the console (inside a CapturedStdout's lifetime
// gtest's own failure text is captured too).
//   EXPECT_EQ(qz::testing::stdout_of([&] { pair.checkmedians(1, 1, 60); }), "...");
template <class Fn>
std::string stdout_of(Fn&& fn) {
  CapturedStdout out;
  fn();
  return out.take();
}

}  // namespace qz::testing
