// The USDT closes of a run of candle rows as the MA3 computations read them:
// a close that is not positive (the missing-candle marker -1.0, or 0.0 before
// a pair's first candle in a backtest) takes the last positive close before
// it, with volume 0.0; rows before the first positive close are left out.
#pragma once

#include <cstdint>
#include <vector>

namespace qz::ma3::internal {

struct PositivePrices {
  std::int64_t first = 0;      // the first row with a positive close (rows when there is none)
  std::vector<double> usdt;    // closes of rows first..end, carried forward
  std::vector<double> volume;  // volumes of the same rows, 0.0 where carried
};

// `rows` rows read through price(r) and volume(r), oldest first.
template <class Price, class Volume>
PositivePrices positive_prices(std::int64_t rows, Price price, Volume volume) {
  PositivePrices out;
  out.first = rows;
  for (std::int64_t r = 0; r < rows; ++r) {
    if (price(r) > 0.0) {
      out.first = r;
      break;
    }
  }
  const auto n = static_cast<std::size_t>(rows - out.first);
  out.usdt.resize(n);
  out.volume.resize(n);
  double last = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    const std::int64_t r = out.first + static_cast<std::int64_t>(j);
    const double p = price(r);
    if (p > 0.0) {
      last = p;
      out.usdt[j] = p;
      out.volume[j] = volume(r);
    } else {
      out.usdt[j] = last;
      out.volume[j] = 0.0;
    }
  }
  return out;
}

}  // namespace qz::ma3::internal
