// The backtester end to end with the MA3 strategy, on the project's sample
// candles (sample/data: two months of real hourly candles of BTC/USDT and
// three coins): candle preparation, the optimizer's draws, the engine with
// the strategy's checks and simulated fills, result files and archive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "qzbacktest/driver.h"
#include "testsupport/capture.h"
#include "testsupport/fakes.h"
#include "testsupport/tempdir.h"
#include "testsupport/working_dir.h"

namespace qz {
namespace {

using ::testing::HasSubstr;

// Two intervals over the sample's span, a small grid over the MA3 keys.
constexpr const char* kIni = R"([test]
strategy = ma3
max_combinations = 4
volume_min = 1
price_min = 0.00000001
a_startdate = 08-09-2020
a_enddate = 30-09-2020
b_startdate = 01-10-2020
b_enddate = 29-10-2020
zip_logcsv = yes
dustlimit_usdt = 10
startbalance_usdt = 1000
fees = 0.1
spread = 0.1
cryptocompare_key =
filter_keep_best = 100
test_abort_at_maxdd = 0.9

[common]
pairslist = eth/btc ltc/btc xrp/btc
rangelist = btc/usdt eth/btc ltc/btc xrp/btc

[debug]
debug_qzbacktest = 0
debug_qzhelper = 0
debug_qzstrat_ma3 = 0

[ma3]
candle_length = 1h
check_every4buy = 2h
check_every4sell = 1h
len_min = 12
len_max = 48
len_short_min = 4
len_short_max = 12
trend_short_min_r2 = 0.5
trend_short_drop_limit = -1.0
buyshare = 0.3
reinvest = 0
market_bull_trend = 0.05
bull_allcoins = 3
bull_maxcoins = 2
market_side_trend = -0.05
side_allcoins = 2
side_maxcoins = 1
market_bear_trend = -0.3
bear_allcoins = 1
bear_maxcoins = 1
ma3_long = 20
ma3_short = 5
ema_long = 50
bb_sma = 20
use_vfi = no yes
coin_moon_trend = 1.0
coin_moon_min_r2 = 0.9
coin_bull_trend = 0.02
coin_bull_min_r2 = 0.3
coin_bull_osc_type = stochrsi
bull_osc_buy = 0.5
bull_osc_buy_type = off above
bull_osc_sell = 0.8
bull_osc_sell_type = hill
bull_osc_candles = 14
coin_side_trend = -0.1
coin_side_min_r2 = 0.3
side_below_min = 0.5
coin_side_osc_type = rsi
side_bblow_buyval = 30
side_osc_buy = 0.3
side_osc_buy_type = up
side_bbhigh_sellval = 30
side_osc_sell = 0.7
side_osc_sell_type = down
side_osc_candles = 14
roof_min = 10
roof_max = 48
ar_candlecount = 14
vfi_ma = 30
vfi_min = 0.2
vfi_max = 2.5
vfi_signal = 9
vfi_mingrow = 0.5
vfi_growcount = 3
coin_bull_candlecount_b = 14
coin_bull_maxatr_b = 3.0
coin_bull_candlecount_s = 10
coin_bull_maxatr_s = 2.0
sl_usage = yes
sl_useatr = no
sl_skipcandles = 2
sl_candlecount = 3
sl_factor = 1.5
sl_loss = -8
sl_side_tp = 10
sl_side_sl = -4
cache_enable = no
)";

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Ma3Backtest, SampleCandlesEndToEnd) {
  setenv("TZ", "UTC", 1);
  testing::TempDir dir;
  std::filesystem::copy(std::filesystem::path(QZ_SOURCE_DIR) / "sample/data", dir.path() / "data");
  std::ofstream(dir.path() / "qzbacktest.ini") << kIni;
  testing::ScopedWorkingDir cwd(dir.path());
  testing::RecordingSleeper sleeper;
  ScopedDefaultSleeper guard(&sleeper);

  int status = -1;
  const std::string out = testing::stdout_of([&] { status = qzbacktest_main({"qzbacktest"}); });
  ASSERT_EQ(status, 0) << out;
  EXPECT_THAT(out, HasSubstr("Backtesting MovingAverages3 with 1h candles"));

  // Every drawn set ran over both intervals and has a ranked result row.
  const std::string result = read_file(dir.path() / "qzbacktest_end_out.csv");
  std::size_t rows = 0;
  for (char ch : result) rows += ch == '\n' ? 1 : 0;
  EXPECT_EQ(rows, 1u + 4u) << result;

  // The runs traded: every run closes trades (a coin bought, later sold).
  EXPECT_THAT(out, ::testing::ContainsRegex("Run A-0000 of 0004[^\n]*\n[^\n]*\n- win: +[1-9][0-9]* trades"));
  EXPECT_THAT(out, ::testing::ContainsRegex("Run B-0003 of 0004[^\n]*\n[^\n]*\n[^\n]*\n- loss: +[1-9][0-9]* trades"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "qzbacktest.zip"));
}

}  // namespace
}  // namespace qz
