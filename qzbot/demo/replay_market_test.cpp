// The replay exchange shows the bot only what a live exchange would at the
// simulated moment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "qzbot/demo/replay_market.h"
#include "qzexchange/qzexchange.h"
#include "qzhelper/pyformat.h"
#include "testsupport/capture.h"
#include "testsupport/exchange_account.h"
#include "testsupport/fakes.h"
#include "testsupport/tempdir.h"

namespace qz {
namespace {

constexpr std::int64_t kT0 = 1'599'264'000;  // 2020-09-05 00:00 UTC
constexpr std::int64_t kHour = 3600;

// Three hourly candles in the backtester's candle file format; candle k opens
// at open[k], which is not the close before it.
std::string candle_file(double base) {
  std::string text = "timestamp,open,high,low,close,weightedAverage,volume,date\n";
  for (int k = 0; k < 3; ++k) {
    const double open = base * (1.0 + 0.02 * k), close = open * 1.01;
    text += pyfmt("{},{},{},{},{},{},{},x\n", kT0 + k * kHour, open, close * 1.01, open * 0.99, close, open,
                  100.0 + k);
  }
  return text;
}

TEST(ReplayMarket, ServesTheCandleInProgressAsItStandsAndPricesTheBookAroundIt) {
  setenv("TZ", "UTC", 1);
  testing::TempDir dir;
  dir.write("usdt_btc_1h.csv", candle_file(10000.0));
  dir.write("btc_eth_1h.csv", candle_file(0.04));
  sim::ManualClock clock(static_cast<double>(kT0 + kHour) + 37.0);
  testing::RecordingSleeper sleeper(&clock);
  sim::Binance fake(clock);
  demo::ReplayMarket market(fake, dir.path().string());
  market.publish(clock.now());

  const IniConfig config = testing::fake_binance_config(fake.base_url());
  QZExchange ex(config, 1.0, ExchangeClientSettings{"", nullptr, &clock, &sleeper});
  testing::stdout_of([&] { ex.getmarkets(); });

  const double open1 = 0.04 * 1.02;
  CandleFetch got;
  testing::stdout_of([&] { got = ex.fetchcandles("ETH/BTC", "1h", kT0, 3, kHour); });
  ASSERT_EQ(got.candles.size(), 2u);
  // The closed candle with its final values; the one in progress flat at its
  // open, without volume: its close is not known before its hour ends.
  EXPECT_EQ(got.candles[0][4], 0.04 * 1.01);
  EXPECT_EQ(got.candles[1],
            (CandleValues{static_cast<double>(kT0 + kHour), open1, open1, open1, open1, 0.0}));
  // The book stands around that open, the newest price there is.
  const Ticker t = ex.getoneticker("ETH/BTC");
  EXPECT_NEAR((t.bid + t.ask) / 2.0, open1, 1e-15);

  // An hour later the candle is closed and served with its final values.
  clock.set(static_cast<double>(kT0 + 2 * kHour) + 37.0);
  market.publish(clock.now());
  testing::stdout_of([&] { got = ex.fetchcandles("ETH/BTC", "1h", kT0, 3, kHour); });
  ASSERT_EQ(got.candles.size(), 3u);
  EXPECT_EQ(got.candles[1][4], open1 * 1.01);
  EXPECT_EQ(got.candles[1][5], 101.0);
}

}  // namespace
}  // namespace qz
