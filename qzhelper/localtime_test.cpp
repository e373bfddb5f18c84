#include "qzhelper/localtime.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatLocaltime, FormatsWholeAndFractionalSeconds) {
  // Tests run with TZ=UTC.
  EXPECT_EQ(qz::format_localtime(std::int64_t{1553156102}, "%Y%m%d_%H%M%S"), "20190321_081502");
  EXPECT_EQ(qz::format_localtime(1553156102.999, "%Y%m%d_%H:%M"), "20190321_08:15");
  EXPECT_EQ(qz::format_localtime(std::int64_t{0}, "%Y-%m-%d %H:%M:%S"), "1970-01-01 00:00:00");
}

}  // namespace
