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

}  // namespace qz::testing
