// Builds a QZPair whose candle matrix holds given prices, for tests of the
// pair library and of everything that reads pairs (strategies, stop-loss).
//
//   QZPair eth = qz::testing::PairBuilder("ETH/BTC").prices({0.05, 0.051, 0.052}).build();
//   // 3 rows an hour apart from PairBuilder::kStart; price in USDT = price x 10000.0
//   QZPair btc = qz::testing::PairBuilder("BTC/USDT").prices({30000, 30100}).build();
//
// build() gives the backtester's layout (all eight columns, open = high = low
// = close = the price, period/ts_start/ts_end -1); build_live() the bot's live
// layout (createpricesarray + addcandledata + addbtccandledata), where a NaN
// price leaves its candle missing (-1.0).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qzpairs/qzpair.h"

namespace qz::testing {

class PairBuilder {
 public:
  static constexpr std::int64_t kStart = 1'699'920'000;  // 2023-11-14 00:00 UTC, a whole day
  static constexpr std::int64_t kPeriod = 3600;

  explicit PairBuilder(std::string name) : name_(std::move(name)) {}

  // Closes in the pair's quote currency (BTC for a coin pair, USDT for
  // "BTC/USDT"), oldest first; one row each.
  PairBuilder& prices(std::vector<double> p) {
    prices_ = std::move(p);
    return *this;
  }
  // The BTC/USDT close of every row (one value: all rows); not used for "BTC/USDT".
  PairBuilder& btc_usdt(std::vector<double> p) {
    btc_usdt_ = std::move(p);
    return *this;
  }
  PairBuilder& btc_usdt(double p) {
    btc_usdt_ = {p};
    return *this;
  }
  // Volume of every row (one value: all rows).
  PairBuilder& volumes(std::vector<double> v) {
    volumes_ = std::move(v);
    return *this;
  }
  PairBuilder& volumes(double v) {
    volumes_ = {v};
    return *this;
  }
  PairBuilder& start(std::int64_t ts) {
    start_ = ts;
    return *this;
  }
  PairBuilder& period(std::int64_t seconds) {
    period_ = seconds;
    return *this;
  }

  QZPair build() const;
  QZPair build_live() const;

  // The candle lists build() feeds to setfullbacktestprices.
  FlatRows short_list() const;      // time, close, volume
  FlatRows btc_short_list() const;  // time, BTC/USDT close, volume
  FlatRows full_list() const;       // time, open, high, low, close, volume

 private:
  double btc_at(std::size_t i) const;
  double volume_at(std::size_t i) const;

  std::string name_;
  std::vector<double> prices_;
  std::vector<double> btc_usdt_{10000.0};
  std::vector<double> volumes_{1000.0};
  std::int64_t start_ = kStart;
  std::int64_t period_ = kPeriod;
};

}  // namespace qz::testing
