// The generated candle files the benchmark runs read: files the backtester's
// reader takes as it takes the real ones, hour after hour with the row's
// date in the last column, the same on every run.
#include "qzbacktest/bench/generated_candles.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <stdexcept>
#include <string>

#include "qzbacktest/config/file_names.h"
#include "qzcandlefile/candle_file.h"
#include "testsupport/tempdir.h"

namespace qz::bench {
namespace {

// Works out the expected date from the time alone; its format has to match the one the generator
// writes.
std::string utc_date(std::int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm utc{};
  gmtime_r(&tt, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d_%H:%M:%S", &utc);
  return text;
}

// Reads each generated file back through the backtester's own loader, so header, separators and
// line ends are tested along with the values.
TEST(GeneratedCandles, EveryPairsFileReadsAsARealOneHourAfterHour) {
  struct Case {
    int pairs, rows;
  };
  // The first case has many rows, the second uses every name in the table with few rows.
  for (const Case c : {Case{9, 8700}, Case{30, 50}}) {
    SCOPED_TRACE(std::to_string(c.pairs) + " pairs");
    testing::TempDir dir;
    write_generated_candles(dir.path().string(), c.pairs, c.rows);
    const std::vector<std::string> names = generated_pair_names(c.pairs);
    ASSERT_EQ(names.size(), static_cast<std::size_t>(c.pairs));
    EXPECT_EQ(names.front(), "BTC/USDT");
    // A repeated name would shrink the set, and its second file would overwrite the first.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    for (const std::string& pair : names) {
      SCOPED_TRACE(pair);
      backtest::check_backtest_pairname(pair);
      const std::string file = backtest::candle_filename(dir.path().string(), pair, "1h");
      const std::int64_t first = 1582675200;  // 2020-02-26 00:00 UTC
      // The last candle's own time, not the end of its hour: 8,700 rows end 8,699 hours after the
      // first.
      const std::int64_t last = first + std::int64_t{c.rows - 1} * 3600;
      const backtest::LoadedCandles loaded =
          backtest::load_candle_text(backtest::read_candle_file(file), file, static_cast<double>(first),
                                     static_cast<double>(last), 3600);
      EXPECT_EQ(loaded.flg_download, 0);
      ASSERT_EQ(loaded.data.size(), static_cast<std::size_t>(c.rows));
      for (std::size_t r = 0; r < loaded.data.size(); ++r) {
        const std::int64_t t = backtest::candle_time(loaded.data[r], r);
        // ASSERT stops at the first wrong row; one missing hour would otherwise fail every row
        // after it.
        ASSERT_EQ(t, first + static_cast<std::int64_t>(r) * 3600) << "row " << r;
        // Column 7 follows the time, four prices, the average and the volume. The match is exact,
        // so the CR of the line end must not be left on the date.
        ASSERT_EQ(loaded.data[r][7], utc_date(t)) << "row " << r;
      }
    }
  }
}

// Three pairs rather than one, so that the generator's state carried from pair to pair is compared
// as well.
TEST(GeneratedCandles, AFolderIsTheSameEveryTime) {
  testing::TempDir one, two;
  write_generated_candles(one.path().string(), 3, 100);
  write_generated_candles(two.path().string(), 3, 100);
  for (const std::string& pair : generated_pair_names(3)) {
    EXPECT_EQ(testing::TempDir::read(backtest::candle_filename(one.path().string(), pair, "1h")),
              testing::TempDir::read(backtest::candle_filename(two.path().string(), pair, "1h")));
  }
}

TEST(GeneratedCandles, NoMorePairsThanItHasNames) {
  // 31 is one past the table's end; the 30-pair case above covers the limit itself.
  EXPECT_THROW(generated_pair_names(31), std::invalid_argument);
  EXPECT_THROW(generated_pair_names(0), std::invalid_argument);
}

}  // namespace
}  // namespace qz::bench
