// Pieces for tests of an MA3 strategy check: every key the check and both
// passes read (thresholds exact in binary, so tests can sit right on them), a
// pair map of three equal candles per pair, and ways to set a pair's linear
// trends and indicator records directly (for tests about the rules, not the
// fits).
//
//   qz::testing::Ma3Market m;
//   m.add("BTC/USDT", 12800.0, 0.5);            // price in USDT, amount held
//   m.add("ETH/BTC", 0.0078125, 2.0);           // price in BTC (100 USDT), amount
//   m.trends("ETH/BTC", 0.5, 0.75, 0.5);        // long trend, its r2, short trend
//   m.records("ETH/BTC", qz::testing::ma3_record(0.5));
//   m.range(1);
//
// Header-only; a test that uses it links qzstrat_ma3 and qzpairs_testsupport.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qzstrat_ma3/ma3_strategy.h"
#include "testsupport/ma3_config.h"
#include "testsupport/pair_builder.h"

namespace qz::testing {

inline StratConfig ma3_check_config() {
  StratConfig c = ma3_config();
  c.erase("reinvest");
  const std::pair<const char*, Value> entries[] = {
      {"check_every4buy", "4h"},
      {"check_every4sell", "1h"},
      {"market_bull_trend", "0.5"},
      {"market_side_trend", "0.0"},
      {"market_bear_trend", "-0.5"},
      {"bull_maxcoins", "3"},
      {"side_maxcoins", "2"},
      {"bear_maxcoins", "1"},
      {"bull_allcoins", "6"},
      {"side_allcoins", "4"},
      {"bear_allcoins", "2"},
      {"coin_moon_trend", "1.0"},
      {"coin_moon_min_r2", "0.75"},
      {"coin_bull_trend", "0.25"},
      {"coin_bull_min_r2", "0.5"},
      {"coin_bull_maxatr_b", "2.0"},
      {"coin_bull_maxatr_s", "1.5"},
      {"coin_bull_candlecount_b", "14"},
      {"coin_bull_candlecount_s", "10"},
      {"coin_bull_osc_type", "stoch"},
      {"bull_osc_buy", "0.25"},
      {"bull_osc_buy_type", "crossup"},
      {"bull_osc_sell", "0.75"},
      {"bull_osc_sell_type", "hill"},
      {"coin_side_trend", "-0.25"},
      {"coin_side_min_r2", "0.5"},
      {"coin_side_osc_type", "rsi"},
      {"side_bblow_buyval", "25"},
      {"side_osc_buy", "0.25"},
      {"side_osc_buy_type", "up"},
      {"side_bbhigh_sellval", "25"},
      {"side_osc_sell", "0.75"},
      {"side_osc_sell_type", "oscabovesma"},
      {"use_vfi", "no"},
      {"vfi_mingrow", "0.5"},
      {"vfi_growcount", "3"},
      {"use_oscfilter", "no"},
      {"side_below_min", "1"},
      {"buyshare", "0.25"},
      {"dustlimit_usdt", "12.5"},
      {"equity", 1000.0},
      {"balance_usdt", 1000.0},
      {"startbalance_usdt", 1000.0},
  };
  for (const auto& [k, v] : entries) c.insert_or_assign(k, v);
  return c;
}

// A complete record with every oscillator at `osc`; ma3 and ema lines and the
// Bollinger band (middle 90, deviation 5: the band runs from 80 to 100).
inline IndicatorRecord ma3_record(double osc, double ma3 = 1.0, double ema = 1.0, double bb_sma = 90.0,
                                  double bb_stddev = 5.0) {
  IndicatorRecord r;
  r.bull_rsi = r.bull_stoch = r.bull_stochrsi = osc;
  r.side_rsi = r.side_stoch = r.side_stochrsi = osc;
  r.ma3_ma3 = ma3;
  r.ema_long = ema;
  r.bb_sma = bb_sma;
  r.bb_stddev = bb_stddev;
  r.complete = true;
  return r;
}

template <class Strategy = TradeMA3Strategy>
struct BasicMa3Market {
  static constexpr std::int64_t kNewest = PairBuilder::kStart + 2 * PairBuilder::kPeriod;

  Strategy strat;
  PairDict pairs;

  BasicMa3Market() {
    strat.strat_loadconfigdict(ma3_check_config());
    strat.strat_getcrontab();
    strat.strat_setrangecoins("BTC/USDT");
  }

  // Three candles at one price: in BTC for a coin pair (USDT = price x
  // btc_usdt), in USDT for "BTC/USDT".
  QZPair& add(const std::string& name, double price, double amount = 0.0, double btc_usdt = 12800.0) {
    return add_prices(name, {price, price, price}, amount, btc_usdt);
  }
  // A pair with its own closes, oldest first, ending at kNewest.
  QZPair& add_prices(const std::string& name, const std::vector<double>& prices, double amount = 0.0,
                     double btc_usdt = 12800.0) {
    const std::int64_t first = kNewest - static_cast<std::int64_t>(prices.size() - 1) * PairBuilder::kPeriod;
    QZPair pair = PairBuilder(name).prices(prices).btc_usdt(btc_usdt).start(first).build();
    pair.setamount(amount);
    pairs.insert_or_assign(name, std::move(pair));
    return pairs.find(name).value();
  }
  QZPair& pair(const std::string& name) { return pairs.find(name).value(); }

  StratPairData& data(const std::string& name) { return strat.pairdata[name]; }
  void trends(const std::string& name, double trend_long, double r2_long, double trend_short) {
    data(name).trend_l = TrendLin{trend_long, r2_long, 20, 0.0};
    data(name).trend_s = TrendLin{trend_short, 0.5, 8, 0.0};
  }
  // The records of the newest candle and the two before it.
  void records(const std::string& name, IndicatorRecord now, IndicatorRecord old, IndicatorRecord old2) {
    Indicators indis;
    indis[kNewest] = now;
    indis[kNewest - PairBuilder::kPeriod] = old;
    indis[kNewest - 2 * PairBuilder::kPeriod] = old2;
    data(name).indicators = indis;
  }
  void records(const std::string& name, const IndicatorRecord& all) { records(name, all, all, all); }
  // The market range; with `trend_all_long` also the range trends the buy
  // pass reads its coin limits from.
  void range(std::int64_t code, std::optional<double> trend_all_long = std::nullopt) {
    static const char* const names[] = {"badbear", "bear", "side", "bull"};
    std::optional<RangeTrends> trends;
    if (trend_all_long) trends = RangeTrends{*trend_all_long, 0.9, *trend_all_long, 0.9};
    strat.strat_setrange(code, names[code + 2], trends);
  }
};
using Ma3Market = BasicMa3Market<>;

}  // namespace qz::testing
