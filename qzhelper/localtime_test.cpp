#include "qzhelper/localtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

namespace {

TEST(FormatLocaltime, FormatsWholeAndFractionalSeconds) {
  // Tests run with TZ=UTC.
  EXPECT_EQ(qz::format_localtime(std::int64_t{1553156102}, "%Y%m%d_%H%M%S"), "20190321_081502");
  EXPECT_EQ(qz::format_localtime(1553156102.999, "%Y%m%d_%H:%M"), "20190321_08:15");
  EXPECT_EQ(qz::format_localtime(std::int64_t{0}, "%Y-%m-%d %H:%M:%S"), "1970-01-01 00:00:00");
}

// Conversions are remembered per thread: the same second asked for again
// after the zone changed, and on another thread, still gives that zone's time.
TEST(FormatLocaltime, SameSecondFollowsTheZoneAndTheThread) {
  const char* old = std::getenv("TZ");
  const std::string saved = old != nullptr ? old : "";
  const std::int64_t t = 1553156102;
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(qz::format_localtime(t, "%H:%M %Z"), "08:15 UTC");
  setenv("TZ", "EST5", 1);
  tzset();
  EXPECT_EQ(qz::format_localtime(t, "%H:%M %Z"), "03:15 EST");
  std::string other;
  std::thread([&] { other = qz::format_localtime(t, "%H:%M"); }).join();
  EXPECT_EQ(other, "03:15");
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(qz::format_localtime(t, "%H:%M %Z"), "08:15 UTC");
  if (old != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
