#include "qzhelper/helperdebug.h"

#include <gtest/gtest.h>

#include <limits>

#include "qzhelper/convert.h"

namespace qz {
namespace {

// The level is process-wide: each test puts it back.
class HelperDebug : public ::testing::Test {
 protected:
  void TearDown() override { helper::dbg_module.set(0); }
};

TEST_F(HelperDebug, SetsFromTextOrNumber) {
  constexpr int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
  const std::pair<Value, int> cases[] = {{"2", 2},
                                         {" -1 ", -1},
                                         {"+3", 3},
                                         {4, 4},
                                         {2.9, 2},
                                         {-2.9, -2},
                                         // beyond int the level saturates instead of wrapping round to 1
                                         {"4294967297", kMax},
                                         {"-4294967297", kMin},
                                         {1e12, kMax}};
  for (const auto& [setting, level] : cases) {
    hlpr_setdebug(setting);
    EXPECT_EQ(hlpr_getdebug(), level) << setting.to_text();
  }
}

TEST_F(HelperDebug, BadTextFailsAndKeepsTheLevel) {
  hlpr_setdebug("2");
  for (const char* bad : {"", "two", "1.5", "0x1"}) {
    EXPECT_THROW(hlpr_setdebug(bad), ConversionError) << bad;
    EXPECT_EQ(hlpr_getdebug(), 2);
  }
}

}  // namespace
}  // namespace qz
