// Filling the whole matrix in one pass from the pair's candles and the
// BTC/USDT candles of the same times.
#include <cmath>
#include <stdexcept>

#include "qzhelper/console.h"
#include "qzhelper/pyformat.h"
#include "qzpairs/qzpair.h"

namespace qz {

namespace {

// Whole-second times print as integers, as the candle sources deliver them.
Value time_value(const std::optional<double>& t) {
  if (!t) return Value();
  if (std::fabs(*t) < 9.0e18 && *t == std::trunc(*t)) return Value(static_cast<std::int64_t>(*t));
  return Value(*t);
}

// A row of six fields.
void check_width(const OptCandleValues& row, const char* which, std::size_t i, const std::string& pair) {
  if (row.size() < 6) {
    throw std::out_of_range(
        pyfmt("initprices(): {} candle {} for {} has {} values, needs 6", which, i, pair, row.size()));
  }
}

// Time and volume are written as they stand and must hold a value.
void check_time_volume(const OptCandleValues& row, const char* which, std::size_t i,
                       const std::string& pair) {
  if (!row[0])
    throw std::invalid_argument(pyfmt("initprices(): {} candle {} for {} has no time", which, i, pair));
  if (!row[5])
    throw std::invalid_argument(pyfmt("initprices(): {} candle {} for {} has no volume", which, i, pair));
}

// Open, high, low and close without a value become 0.0, in the row itself.
void zero_missing_prices(OptCandleValues& row) {
  for (std::size_t k = 1; k <= 4; ++k) {
    if (!row[k]) row[k] = 0.0;
  }
}

}  // namespace

void QZPair::initprices(OptCandleList& candles, OptCandleList& btccandles) {
  const auto n = static_cast<std::int64_t>(candles.size());
  if (n < coinarraysize) {
    print("\nError - QZPairs - initprices()");
    print(pyfmt("{} - got only {} data candles instead of needed {} ...", name, n, coinarraysize));
    clear();
    return;
  }
  const bool btc = is_btc();
  // Per row: the time comparison and the replacements by 0.0 come first, then the
  // checks of what is written; a failing row keeps its replacements.
  auto check_matrix_row = [&](std::int64_t i) {
    if (i >= rows_) {
      throw std::out_of_range(pyfmt("initprices(): {} has {} matrix rows for {} candles", name, rows_, n));
    }
  };
  for (std::int64_t i = 0; i < n; ++i) {
    const auto ui = static_cast<std::size_t>(i);
    if (ui >= btccandles.size()) {
      throw std::out_of_range(
          pyfmt("initprices(): {} has only {} BTC/USDT candles for {} candles", name, btccandles.size(), n));
    }
    OptCandleValues& b = btccandles[ui];
    check_width(b, "BTC/USDT", ui, name);
    if (btc) {
      // The pair's own list gives only the count; every value is BTC/USDT's.
      zero_missing_prices(b);
      check_time_volume(b, "BTC/USDT", ui, name);
      check_matrix_row(i);
      cell(i, 0) = *b[0];
      cell(i, 1) = 1.0;
      cell(i, 2) = *b[4];
      cell(i, 3) = *b[5];
      for (int c = 4; c < 8; ++c) cell(i, c) = *b[static_cast<std::size_t>(c - 3)];
      continue;
    }
    OptCandleValues& a = candles[ui];
    check_width(a, "pair", ui, name);
    if (a[0].has_value() != b[0].has_value() || (a[0] && *a[0] != *b[0])) {
      print(pyfmt("- ALERT - {} - differing timestamp at candle {}: alt {}, btc {}", coinname_, i,
                  time_value(a[0]), time_value(b[0])));
    }
    zero_missing_prices(a);
    zero_missing_prices(b);
    check_time_volume(a, "pair", ui, name);
    check_matrix_row(i);
    cell(i, 0) = *a[0];
    cell(i, 1) = *a[4];
    cell(i, 2) = *a[4] * *b[4];
    cell(i, 3) = *a[5];
    for (int c = 4; c < 8; ++c) cell(i, c) = *a[static_cast<std::size_t>(c - 3)];
  }
  newestindex_ = n - 1;
}

}  // namespace qz
