// Reads of the candle matrix for strategies, the stop-loss check and the bot.
#include <stdexcept>

#include "qzhelper/pyformat.h"
#include "qzpairs/qzpair.h"

namespace qz {

namespace {

Eigen::Index last_rows(std::int64_t candlecount, std::int64_t coinarraysize, Eigen::Index rows,
                       const char* op, const std::string& pair) {
  if (candlecount < 0) {
    throw std::invalid_argument(
        pyfmt("{}: candle count for {} must not be negative, got {}", op, pair, candlecount));
  }
  std::int64_t n = candlecount;
  if (n > coinarraysize || n == 0) n = coinarraysize;
  // After clear() the pair has no rows although coinarraysize keeps its value.
  if (n > rows) n = rows;
  if (n < 0) n = 0;
  return static_cast<Eigen::Index>(n);
}

}  // namespace

CandleWindow QZPair::getlastcandles(std::int64_t candlecount) const {
  const Eigen::Index n = last_rows(candlecount, coinarraysize, rows_, "getlastcandles()", name);
  return CandleWindow(n > 0 ? row_ptr(rows_ - n) : buf_.data(), n, 4, Eigen::OuterStride<>(8));
}

Eigen::MatrixXd QZPair::getlastbtccandles(std::int64_t candlecount) const {
  const Eigen::Index n = last_rows(candlecount, coinarraysize, rows_, "getlastbtccandles()", name);
  static constexpr int columns[6] = {0, 4, 5, 6, 7, 3};
  Eigen::MatrixXd out(n, 6);
  for (Eigen::Index r = 0; r < n; ++r) {
    for (int k = 0; k < 6; ++k) out(r, k) = cell(rows_ - n + r, columns[k]);
  }
  return out;
}

LastPrices QZPair::getlastprices() const {
  if (coinarraysize > 0 && rows_ > 0) {
    const Eigen::Index last = rows_ - 1;
    return {static_cast<std::int64_t>(cell(last, 0)), cell(last, 1), cell(last, 2)};
  }
  return {};
}

PriceDiff QZPair::getpricediff(std::int64_t candlecount) const {
  if (candlecount < 0) {
    throw std::invalid_argument(
        pyfmt("getpricediff(): candle count for {} must not be negative, got {}", name, candlecount));
  }
  const std::int64_t n = candlecount > coinarraysize ? coinarraysize : candlecount;
  const std::int64_t newer = newestindex_;
  // No newest candle: nothing to report.
  if (newer < 0 || newer >= rows_) return {};
  PriceDiff d;
  d.time = cell(newer, 0);
  d.price_btc = cell(newer, 1);
  d.price_usdt = cell(newer, 2);
  const std::int64_t older = newer - n;
  // Without the earlier candle there is no change to report.
  if (older < 0) return d;
  d.diff_btc = cell(newer, 1) - cell(older, 1);
  d.diff_usdt = cell(newer, 2) - cell(older, 2);
  return d;
}

}  // namespace qz
