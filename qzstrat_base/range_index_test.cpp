/*
 * Feeds RangeIndex short runs of changes and compares the levels, averages and kept entries with
 * hand-worked values.
 */
#include "qzstrat_base/range_index.h"

#include <cmath>

#include <gtest/gtest.h>

namespace qz {
namespace {

TEST(RangeIndex, StartsAt100ThenCompoundsWithAThirdWeightedAverage) {
  RangeIndex idx;
  idx.addrangeindex(1000.0, 0.05);  // the first change is not applied
  ASSERT_EQ(idx.rangeidx.size(), 1u);
  EXPECT_EQ(idx.rangeidx[0], (RangeIndexEntry{1000.0, 100.0, 0.0, 100.0}));

  idx.addrangeindex(2000.0, 0.01);
  EXPECT_DOUBLE_EQ(idx.rangeidx[1].idx_new, 101.0);
  EXPECT_EQ(idx.rangeidx[1].idx_change, 0.01);
  EXPECT_EQ(idx.rangeidx[1].ema_new, (2.0 / 3.0) * 100.0 + 101.0 / 3.0);

  idx.addrangeindex(3000.0, -0.02);
  EXPECT_DOUBLE_EQ(idx.rangeidx[2].idx_new, 98.98);
  // The level is 101.0 * 0.98 = 98.98, and the average is 2/3 * 100.3333 + 98.98 / 3.
  EXPECT_NEAR(idx.rangeidx[2].ema_new, 99.8822222, 1e-6);
}

TEST(RangeIndex, WeightIsRoundedBeforeItMultiplies) {
  RangeIndex idx;
  idx.addrangeindex(1.0, 0.0);
  idx.addrangeindex(2.0, 0.5);
  EXPECT_EQ(idx.rangeidx[1].idx_new, 150.0);
  // Compared exactly, since (2 * 100 + 150) / 3 would round to the neighbouring double
  // 116.66666666666667.
  EXPECT_EQ(idx.rangeidx[1].ema_new, 116.66666666666666);
}

TEST(RangeIndex, KeepsTheNewest24AndChainsOn) {
  RangeIndex idx;
  for (int i = 0; i < 25; ++i) idx.addrangeindex(static_cast<double>(i), 0.01);
  ASSERT_EQ(idx.rangeidx.size(), 24u);
  EXPECT_EQ(idx.rangeidx.front().ts_now, 1.0);  // the second call's entry
  // Only 24 of the 25 changes are applied, and dropping the oldest entry leaves the level as it
  // was.
  EXPECT_DOUBLE_EQ(idx.rangeidx.back().idx_new, 100.0 * std::pow(1.01, 24));
}

TEST(RangeIndex, SameTimeTwiceGivesTwoEntriesAndClearStartsAgain) {
  RangeIndex idx;
  idx.addrangeindex(5.0, 0.0);
  idx.addrangeindex(5.0, 0.1);
  idx.addrangeindex(5.0, 0.1);
  EXPECT_EQ(idx.rangeidx.size(), 3u);
  EXPECT_DOUBLE_EQ(idx.rangeidx.back().idx_new, 121.0);
  // Both settings are moved off their defaults so that clear() is seen to restore them.
  idx.idxsize2keep = 2;
  idx.idx_ema = 5;
  idx.clear();
  EXPECT_TRUE(idx.rangeidx.empty());
  EXPECT_EQ(idx.idxsize2keep, 24);
  EXPECT_EQ(idx.idx_ema, 3);
  idx.addrangeindex(9.0, 0.3);
  EXPECT_EQ(idx.rangeidx[0], (RangeIndexEntry{9.0, 100.0, 0.0, 100.0}));
}

}  // namespace
}  // namespace qz
