/*
 * Wraps gtest's stdout capture; std::cout is flushed before each switch, or buffered text would
 * land in the wrong capture.
 */
#include "testsupport/capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>

namespace qz::testing {

CapturedStdout::CapturedStdout() {
  std::cout.flush();
  ::testing::internal::CaptureStdout();
  active_ = true;
}

CapturedStdout::~CapturedStdout() {
  // take() starts a new capture after ending one, so one is still running here.
  if (active_) {
    std::cout.flush();
    ::testing::internal::GetCapturedStdout();
  }
}

std::string CapturedStdout::take() {
  std::cout.flush();
  std::fflush(stdout);
  std::string s = ::testing::internal::GetCapturedStdout();
  ::testing::internal::CaptureStdout();
  return s;
}

}  // namespace qz::testing
