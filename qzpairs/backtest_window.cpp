// Backtest windows: the pair's matrix as a window of the backtester's price
// data, set at a run's first candle and rolled on by one candle after that.
//
// A roll never copies the window: the matrix storage keeps spare rows behind
// the window, a roll writes the new candle into the next spare row and moves
// the window's start by one row. Only when the spare rows are used up is the
// window moved back to the front, once per window length of rolls.
#include <algorithm>
#include <stdexcept>

#include "qzhelper/console.h"
#include "qzhelper/pyformat.h"
#include "qzpairs/qzpair.h"

namespace qz {

using pairs::dbg_module;

namespace {

Eigen::Index spare_rows_for(Eigen::Index rows) { return std::max<Eigen::Index>(rows, 64); }

void check_price_window(const char* op, const std::string& pair, const PriceMatrix& prices,
                        std::int64_t btcidx, std::int64_t coinidx, bool btc, std::int64_t startidx,
                        std::int64_t endidx) {
  if (startidx < 0 || endidx > prices.rows()) {
    throw std::out_of_range(pyfmt("{}: window {} to {} of {} lies outside the price matrix of {} rows", op,
                                  startidx, endidx, pair, static_cast<std::int64_t>(prices.rows())));
  }
  auto check_group = [&](std::int64_t group, const char* what) {
    if (group < 0 || 3 * group + 3 >= prices.cols()) {
      throw std::out_of_range(pyfmt("{}: {} column group {} of {} is not in the price matrix of {} columns",
                                    op, what, group, pair, static_cast<std::int64_t>(prices.cols())));
    }
  };
  check_group(btcidx, "BTC/USDT");
  if (!btc) check_group(coinidx, "coin");
}

// Columns 0 to 3 of one window row from price row i.
void write_price_row(double* row, const PriceMatrix& p, Eigen::Index i, Eigen::Index b, Eigen::Index c,
                     bool btc) {
  row[0] = p(i, 0);
  if (btc) {
    row[1] = p(i, 3 * b + 1);
    row[2] = p(i, 3 * b + 2);
    row[3] = p(i, 3 * b + 3);
  } else {
    row[1] = p(i, 3 * c + 1);
    row[2] = p(i, 3 * c + 1) * p(i, 3 * b + 2);
    row[3] = p(i, 3 * c + 3);
  }
}

// All eight columns of one window row from row position p, in column order.
// Stops at the first value the rows do not have and returns false; the
// columns written before stay written.
bool write_full_row(double* row, const RowsView& btcdata, const RowsView& candledata,
                    const RowsView& candledata_btc, std::int64_t p, bool btc) {
  if (p < 0) return false;
  const auto at = static_cast<std::size_t>(p);
  auto get = [at](const RowsView& rows, std::size_t k, double& out) {
    if (at >= rows.size() || k >= rows.width()) return false;
    out = rows(at, k);
    return true;
  };
  double v = 0.0;
  double w = 0.0;
  if (!get(candledata, 0, v)) return false;
  row[0] = v;
  if (btc) {
    row[1] = 1.0;
    if (!get(candledata, 1, v)) return false;
    row[2] = v;
  } else {
    if (!get(candledata, 1, v)) return false;
    row[1] = v;
    if (!get(btcdata, 1, w)) return false;
    row[2] = v * w;
  }
  if (!get(candledata, 2, v)) return false;
  row[3] = v;
  for (std::size_t k = 1; k <= 4; ++k) {
    if (!get(candledata_btc, k, v)) return false;
    row[3 + k] = v;
  }
  return true;
}

}  // namespace

double* QZPair::roll_window(const char* label, std::int64_t startidx, std::int64_t endidx) {
  const Eigen::Index n = rows_ - 1;
  if (dbg_module >= 4) {
    print(pyfmt("\n{}.{}(): setting prices for idx {} to  {}", name, label, startidx, endidx));
  }
  if (dbg_module >= 6) {
    print(pyfmt("\nbefore: ts {}, price_btc {}, price_usdt {}", static_cast<std::int64_t>(cell(n, 0)),
                cell(n, 1), cell(n, 2)));
  }
  double* row = roll_one();
  if (dbg_module >= 6) {
    // The row that held the newest candle before the shift; with one row, the row itself.
    const Eigen::Index a = n > 0 ? n - 1 : n;
    print(pyfmt("after:  ts {}, price_btc {}, price_usdt {}\n", static_cast<std::int64_t>(cell(a, 0)),
                cell(a, 1), cell(a, 2)));
  }
  return row;
}

void QZPair::print_closing_line() const {
  // newestindex -1 (a fill that failed on its first row) names the last row.
  const std::int64_t idx = newestindex_ < 0 ? rows_ + newestindex_ : newestindex_;
  if (idx >= 0 && idx < rows_) {
    print(pyfmt("Coin {}, last btc price {}, last usdt price {}\"", name, cell(idx, 1), cell(idx, 2)));
  } else {
    print(pyfmt("Coin {}, last btc price {}, last usdt price {}\"", name, Value(), Value()));
  }
}

void QZPair::setbacktestprices(std::int64_t btcidx, std::int64_t coinidx, const PriceMatrix& allcoinsarray,
                               std::int64_t startidx, std::int64_t endidx) {
  static constexpr const char* op = "setbacktestprices()";
  if (endidx < startidx) {
    coinarraysize = endidx - startidx;
    throw std::invalid_argument(
        pyfmt("{}: window of {} ends ({}) before it starts ({})", op, name, endidx, startidx));
  }
  const bool btc = is_btc();
  check_price_window(op, name, allcoinsarray, btcidx, coinidx, btc, startidx, endidx);
  coinarraysize = endidx - startidx;
  new_matrix(coinarraysize, 0.0, spare_rows_for(coinarraysize));
  for (std::int64_t i = startidx; i < endidx; ++i) {
    write_price_row(row_ptr(i - startidx), allcoinsarray, i, btcidx, coinidx, btc);
  }
  newestindex_ = endidx - startidx - 1;
}

void QZPair::rollbacktestprices(std::int64_t btcidx, std::int64_t coinidx, const PriceMatrix& allcoinsarray,
                                std::int64_t startidx, std::int64_t endidx) {
  static constexpr const char* op = "rollbacktestprices()";
  if (!has_matrix_ || rows_ == 0 || endidx - startidx != rows_) {
    throw std::invalid_argument(pyfmt("{}: {} holds a window of {} rows, the call asks for {} to {}", op,
                                      name, static_cast<std::int64_t>(rows_), startidx, endidx));
  }
  const bool btc = is_btc();
  check_price_window(op, name, allcoinsarray, btcidx, coinidx, btc, startidx, endidx);
  // The roll's opening line names setbacktestprices, as the set does.
  double* row = roll_window("setbacktestprices", startidx, endidx);
  write_price_row(row, allcoinsarray, endidx - 1, btcidx, coinidx, btc);
  if (dbg_module >= 4) print_closing_line();
}

void QZPair::setfullbacktestprices(const RowsView& btcdata, const RowsView& candledata,
                                   const RowsView& candledata_btc, std::int64_t startidx,
                                   std::int64_t endidx) {
  fullbacktestprices(btcdata, candledata, candledata_btc, startidx, endidx, true);
}

void QZPair::checkfullbacktestprices(const RowsView& btcdata, const RowsView& candledata,
                                     const RowsView& candledata_btc, std::int64_t startidx,
                                     std::int64_t endidx) {
  // The debug lines show values of the filled window: only then is it filled.
  fullbacktestprices(btcdata, candledata, candledata_btc, startidx, endidx, dbg_module >= 4);
}

void QZPair::fullbacktestprices(const RowsView& btcdata, const RowsView& candledata,
                                const RowsView& candledata_btc, std::int64_t startidx, std::int64_t endidx,
                                bool fill) {
  static constexpr const char* op = "setfullbacktestprices()";
  if (dbg_module >= 4) {
    print(pyfmt("\n{}.setbacktestprices(): setting prices for idx {} to  {}", name, startidx, endidx));
  }
  coinarraysize = endidx - startidx;
  if (endidx < startidx) {
    throw std::invalid_argument(
        pyfmt("{}: window of {} ends ({}) before it starts ({})", op, name, endidx, startidx));
  }
  if (startidx < 0) {
    throw std::out_of_range(pyfmt("{}: window of {} starts at a negative position ({})", op, name, startidx));
  }
  if (fill) new_matrix(coinarraysize, 0.0, spare_rows_for(coinarraysize));
  const auto s = static_cast<std::size_t>(startidx);
  if (s >= candledata.size() || candledata.width() == 0) {
    throw std::out_of_range(pyfmt("{}: the candle list of {} has no row at position {} (it has {} rows)", op,
                                  name, startidx, candledata.size()));
  }
  const bool btc = is_btc();
  double scratch[8];
  std::int64_t r = 0;
  for (; r < coinarraysize; ++r) {
    if (!write_full_row(fill ? row_ptr(r) : scratch, btcdata, candledata, candledata_btc, startidx + r,
                        btc)) {
      break;
    }
  }
  if (r == coinarraysize) {
    newestindex_ = endidx - startidx - 1;
  } else {
    print(pyfmt("\nException caught in qzpairs:setfullbacktestprices()"));
    print(pyfmt("- coin:       {}", name));
    print(pyfmt("- startidx:   {}", startidx));
    print(pyfmt("- endidx:     {}", endidx));
    print(pyfmt("- end-start:  {}", endidx - startidx));
    print(pyfmt("- curr idx:   {}", r));
    newestindex_ = r - 1;
    // A window that ran out of data holds zero prices behind its last full
    // row: never buy on them.
    allowbuy = false;
  }
  if (dbg_module >= 4) print_closing_line();
}

void QZPair::rollfullbacktestprices(std::int64_t /*btcidx*/, const RowsView& btcdata,
                                    const RowsView& candledata, const RowsView& candledata_btc,
                                    std::int64_t startidx, std::int64_t endidx) {
  static constexpr const char* op = "rollfullbacktestprices()";
  if (!has_matrix_ || rows_ == 0 || endidx - startidx != rows_) {
    throw std::invalid_argument(pyfmt("{}: {} holds a window of {} rows, the call asks for {} to {}", op,
                                      name, static_cast<std::int64_t>(rows_), startidx, endidx));
  }
  double* row = roll_window("rollfullbacktestprices", startidx, endidx);
  if (!write_full_row(row, btcdata, candledata, candledata_btc, endidx - 1, is_btc())) {
    throw std::out_of_range(
        pyfmt("{}: the candle lists of {} have no complete row at position {}", op, name, endidx - 1));
  }
  if (dbg_module >= 4) print_closing_line();
}

}  // namespace qz
