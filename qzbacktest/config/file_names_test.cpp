// Names of the backtester's candle and cache files.
#include "qzbacktest/config/file_names.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qz::backtest {
namespace {

TEST(FileNamesTest, PairNamesAreCheckedBeforeTheyBecomeFileNames) {
  EXPECT_EQ(candle_filename("data", "ETH/BTC", "1h"), "data/btc_eth_1h.csv");
  EXPECT_EQ(candle_filename("data", "BTC/USDT", "15m"), "data/usdt_btc_15m.csv");
  EXPECT_EQ(cache_filename("ETH/BTC", "cache_1h.txt", "quadreg"), "cache/quadreg_BTC_ETH_cache_1h.txt");
  EXPECT_EQ(cache_filename("BTC/USDT", "cache_1h.txt", "ma3"), "cache/ma3_USDT_BTC_cache_1h.txt");
  for (const char* bad : {"../ETH/BTC", "ETH/EUR", "ETH", "ETH/btc", "E.TH/BTC", "ETH/BTC/BTC", "/BTC", ""}) {
    EXPECT_THROW(candle_filename("data", bad, "1h"), std::invalid_argument) << bad;
    EXPECT_THROW(cache_filename(bad, "cache_1h.txt", "quadreg"), std::invalid_argument) << bad;
  }
  EXPECT_THROW(candle_filename("data", "ETH/BTC", "../1h"), std::invalid_argument);
  EXPECT_THROW(cache_filename("ETH/BTC", "cache_1h.txt", "../x"), std::invalid_argument);
  EXPECT_THROW(cache_filename("ETH/BTC", "../cache_1h.txt", "quadreg"), std::invalid_argument);
}

}  // namespace
}  // namespace qz::backtest
