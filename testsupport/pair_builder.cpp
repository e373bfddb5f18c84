/*
 * Turns the prices, volumes and BTC/USDT closes given to the builder into the candle rows a QZPair
 * takes. Row i is stamped start_ + i * period_, and the number of prices sets the length of each
 * list. The backtest path hands three flat lists over in one call, while the live path lays out
 * the time grid first and then adds the candles that have a close.
 */
#include "testsupport/pair_builder.h"

#include <cmath>
#include <stdexcept>

namespace qz::testing {

// A single value serves each row. Otherwise two values with three prices throw at row 2, and
// surplus values are ignored.
double PairBuilder::btc_at(std::size_t i) const {
  if (btc_usdt_.size() == 1) return btc_usdt_[0];
  if (i >= btc_usdt_.size()) throw std::invalid_argument("PairBuilder: fewer BTC/USDT prices than prices");
  return btc_usdt_[i];
}

double PairBuilder::volume_at(std::size_t i) const {
  if (volumes_.size() == 1) return volumes_[0];
  if (i >= volumes_.size()) throw std::invalid_argument("PairBuilder: fewer volumes than prices");
  return volumes_[i];
}

FlatRows PairBuilder::short_list() const {
  FlatRows rows(3);
  for (std::size_t i = 0; i < prices_.size(); ++i) {
    rows.push_back(
        {static_cast<double>(start_ + static_cast<std::int64_t>(i) * period_), prices_[i], volume_at(i)});
  }
  return rows;
}

FlatRows PairBuilder::btc_short_list() const {
  FlatRows rows(3);
  for (std::size_t i = 0; i < prices_.size(); ++i) {
    rows.push_back(
        {static_cast<double>(start_ + static_cast<std::int64_t>(i) * period_), btc_at(i), volume_at(i)});
  }
  return rows;
}

FlatRows PairBuilder::full_list() const {
  FlatRows rows(6);
  for (std::size_t i = 0; i < prices_.size(); ++i) {
    const double p = prices_[i];
    rows.push_back(
        {static_cast<double>(start_ + static_cast<std::int64_t>(i) * period_), p, p, p, p, volume_at(i)});
  }
  return rows;
}

QZPair PairBuilder::build() const {
  const auto n = static_cast<std::int64_t>(prices_.size());
  QZPair pair(name_, n);
  pair.setfullbacktestprices(btc_short_list(), short_list(), full_list(), 0, n);
  return pair;
}

QZPair PairBuilder::build_live() const {
  const auto n = static_cast<std::int64_t>(prices_.size());
  QZPair pair(name_, n);
  // The end lies one period past the last candle: three hourly rows span start_ to start_ + 10800.
  pair.createpricesarray(start_, start_ + n * period_, period_);
  CandleList own;
  CandleList btc;
  for (const auto& row : full_list()) {
    if (!std::isnan(row[4])) own.push_back(row.to_vector());
  }
  for (std::size_t i = 0; i < prices_.size(); ++i) {
    const double t = static_cast<double>(start_ + static_cast<std::int64_t>(i) * period_);
    // BTC/USDT is its own BTC series here, so a NaN price drops the candle from both lists.
    const double close = name_ == "BTC/USDT" ? prices_[i] : btc_at(i);
    if (!std::isnan(close)) btc.push_back({t, close, close, close, close, volume_at(i)});
  }
  if (!own.empty()) pair.addcandledata(own);
  pair.addbtccandledata(btc);
  return pair;
}

}  // namespace qz::testing
