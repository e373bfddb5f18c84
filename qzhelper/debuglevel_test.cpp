#include "qzhelper/debuglevel.h"

#include <gtest/gtest.h>

#include <limits>

#include "qzhelper/convert.h"

namespace {

TEST(DebugLevel, SetFromTextKeepsTheOldLevelOnBadText) {
  const struct {
    const char* text;
    int level;
  } cases[] = {
      {"2", 2},
      {" -1 ", -1},
      {"0", 0},
      {"99999999999", std::numeric_limits<int>::max()},  // clamped, never wrapped
      {"-99999999999", std::numeric_limits<int>::min()},
  };
  for (const auto& c : cases) {
    qz::DebugLevel level;
    level.set_from_text(c.text);
    EXPECT_EQ(level.get(), c.level) << c.text;
  }
  qz::DebugLevel level;
  level.set(3);
  EXPECT_THROW(level.set_from_text("2.5", "debug_qzpairs"), qz::ConversionError);
  EXPECT_THROW(level.set_from_text("", "debug_qzpairs"), qz::ConversionError);
  EXPECT_EQ(level, 3);
}

}  // namespace
