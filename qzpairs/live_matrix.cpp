// The bot's live candle matrix: laying it out over a time window, moving it
// forward, and writing exchange candles into it.
#include <algorithm>
#include <stdexcept>

#include "qzhelper/console.h"
#include "qzhelper/pyformat.h"
#include "qzpairs/internal/rows.h"
#include "qzpairs/qzpair.h"

namespace qz {

using pairs::dbg_module;
using pairs_internal::whole_seconds;

// Builds one row for each whole period between the bounds. 1200 to 1850 by 60 gives 650 / 60 = 10
// rows, starting at 1200 up to 1740, while ts_end_ keeps 1850. The end of the interval can
// therefore lie past the end of the last row, which is why the writers below check the row index
// as well as the bounds. Any earlier matrix is replaced together with its candles.
void QZPair::createpricesarray(std::int64_t ts_from, std::int64_t ts_to, std::int64_t period) {
  if (dbg_module >= 4) print(pyfmt("\ncreatepricesarray() for {} from {} to {}", name, ts_from, ts_to));
  ts_start_ = ts_from;
  ts_end_ = ts_to;
  period_ = period;
  // Has to come before the division below, which a period of 0 would break.
  if (period <= 0) {
    throw std::invalid_argument(
        pyfmt("createpricesarray(): period of {} must be above 0, got {}", name, period));
  }
  coinarraysize = (ts_to - ts_from) / period;  // integer division truncates toward zero
  if (coinarraysize < 0) {
    throw std::invalid_argument(
        pyfmt("createpricesarray(): {} gets an interval that ends ({}) before it starts ({})", name, ts_to,
              ts_from));
  }
  // -1.0 is the mark for a missing value throughout the matrix. The loop then overwrites column 0
  // alone, so a row has its start time before any candle arrives.
  new_matrix(coinarraysize, -1.0);
  for (Eigen::Index i = 0; i < rows_; ++i) cell(i, 0) = static_cast<double>(ts_from + i * period);
  // An empty interval leaves 0 rows and so -1 here, the same value clear() sets.
  newestindex_ = coinarraysize - 1;
  if (dbg_module >= 4)
    print(pyfmt("createpricesarray() - finished creating array for {} candles", coinarraysize));
}

// Moves the window forward by whole periods and never back. With an end of 1800 and a period of
// 60, a request for 1919.9 gives 119.9 / 60, cut to 1, and the end becomes 1860.
void QZPair::shiftcoinarray(double ts_end) {
  const std::int64_t requested = whole_seconds(ts_end, "shiftcoinarray()");
  if (dbg_module >= 4) print(pyfmt("    shiftcoinarray(): old {}, new {}", ts_end_, requested));
  // Comes ahead of the layout check, so a request that moves nothing returns quietly even on a
  // pair without a layout.
  if (!(ts_end > static_cast<double>(ts_end_))) {
    if (dbg_module >= 6) print("    -> no shift neccessary.");
    return;
  }
  if (period_ <= 0) {
    throw std::logic_error(
        pyfmt("shiftcoinarray(): {} has no live candle layout; createpricesarray comes first", name));
  }
  // A request less than one period later gives 0, and the steps below then change nothing.
  const auto diff =
      static_cast<std::int64_t>((ts_end - static_cast<double>(ts_end_)) / static_cast<double>(period_));
  if (dbg_module >= 4)
    print(pyfmt("    shiftcoinarray(): old {}, new {} - diff {}", ts_end_, requested, diff));
  if (dbg_module >= 7) {
    print("    before shifting:");
    print_columns_0_to_2();
  }
  const Eigen::Index R = rows_;
  if (R > 0) {
    // std::rotate needs its middle inside the range, but diff may exceed the row count. 11 periods
    // over 10 rows rotate by 1, which no longer matters because all ten rows are reset below.
    const Eigen::Index by = static_cast<Eigen::Index>(diff % R);
    double* begin = row_ptr(0);
    // A row is 8 neighbouring doubles, so this moves whole rows: the oldest ones land at the end,
    // where the loop below resets them.
    std::rotate(begin, begin + by * 8, begin + R * 8);
  }
  ts_start_ += diff * period_;
  ts_end_ += diff * period_;
  // A shift past the whole matrix leaves no old candle: every row is reset.
  const std::int64_t reset = std::min<std::int64_t>(diff, R);
  // Works upward from the last row and needs ts_end_ already moved: with a new end of 1860 and a
  // period of 60, the last row gets 1800.
  for (std::int64_t i = 0; i < reset; ++i) {
    const Eigen::Index r = R - 1 - i;
    cell(r, 0) = static_cast<double>(ts_end_ - (i + 1) * period_);
    for (int c = 1; c < 8; ++c) cell(r, c) = -1.0;
  }
  if (dbg_module >= 7) {
    print("    after shifting:");
    print_columns_0_to_2();
  }
}

// Common path of the three overloads, whose adapters supply size() and value access. Rows that
// have no place in the matrix are counted as discarded and raise no error.
template <class Rows>
void QZPair::addcandledata_impl(const Rows& altdata) {
  static constexpr const char* op = "addcandledata()";
  if (period_ <= 0 || !has_matrix_) {
    throw std::logic_error(
        pyfmt("addcandledata(): {} has no live candle layout; createpricesarray comes first", name));
  }
  if (dbg_module >= 4) {
    print(pyfmt("addcandledata() for {}", name));
    if (rows_ > 0) {
      print(pyfmt("  array range from {} to {}", whole_seconds(cell(0, 0), op),
                  whole_seconds(cell(rows_ - 1, 0), op)));
    }
  }
  if (altdata.size() == 0) throw std::invalid_argument(pyfmt("addcandledata(): no candle rows for {}", name));
  const double newest = pairs_internal::value_at(altdata, altdata.size() - 1, 0, op, name);
  // The last input row alone decides the shift, so callers pass the newest candle last. Adding a
  // period turns its start into its end.
  shiftcoinarray(std::trunc(newest + static_cast<double>(period_)));

  std::int64_t no_added = 0;
  for (std::size_t i = 0; i < altdata.size(); ++i) {
    auto at = [&](std::size_t k) { return pairs_internal::value_at(altdata, i, k, op, name); };
    const std::int64_t ts_now = whole_seconds(at(0), op);
    if (dbg_module >= 7) {
      print(pyfmt("- idx {}:  ts_now {}, self.ts_start {}, self.ts_end {}", i, ts_now, ts_start_, ts_end_));
    }
    // % takes the sign of the dividend, so the second step brings negative times into range: -30 %
    // 60 is -30, then 30.
    const auto mod = ((ts_now % period_) + period_) % period_;
    if (mod != 0 || ts_now < ts_start_ || ts_now >= ts_end_) continue;
    const std::int64_t idx = (ts_now - ts_start_) / period_;
    if (idx >= rows_) continue;  // only when ts_end lies past the last row's end
    // The close goes into columns 1 and 7 because addbtccandledata later sets column 1 of BTC/USDT
    // to 1.0; column 7 still has the close then.
    cell(idx, 1) = at(4);
    cell(idx, 7) = at(4);
    cell(idx, 4) = at(1);
    cell(idx, 5) = at(2);
    cell(idx, 6) = at(3);
    cell(idx, 3) = at(5);
    ++no_added;
  }
  if (dbg_module >= 4) {
    if (dbg_module >= 7) print_columns_0_to_2();
    print(pyfmt("addcandledata() - finished with {} added candles and {} discarded candles", no_added,
                static_cast<std::int64_t>(altdata.size()) - no_added));
  }
}

// Fills column 2 and never shifts the window. For pairs other than BTC/USDT it multiplies by
// column 1, so addcandledata has to run first.
template <class Rows>
void QZPair::addbtccandledata_impl(const Rows& btcdata) {
  static constexpr const char* op = "addbtccandledata()";
  if (dbg_module >= 4) print(pyfmt("addbtccandledata() for {}", name));
  const bool btc = is_btc();
  std::int64_t no_added = 0;
  for (std::size_t i = 0; i < btcdata.size(); ++i) {
    auto at = [&](std::size_t k) { return pairs_internal::value_at(btcdata, i, k, op, name); };
    if (dbg_module >= 7) print(pairs_internal::row_text(btcdata, i));
    const std::int64_t ts_now = whole_seconds(at(0), op);
    // Without a live layout no row has a place in the matrix.
    if (period_ <= 0) continue;
    const auto mod = ((ts_now % period_) + period_) % period_;
    if (mod != 0 || ts_now < ts_start_ || ts_now >= ts_end_) continue;
    const std::int64_t idx = (ts_now - ts_start_) / period_;
    if (idx >= rows_) continue;
    if (btc) {
      // BTC/USDT is its own reference: worth 1.0 in BTC, with the close as its USDT price.
      const double close = at(4);
      if (close != -1.0) {
        cell(idx, 1) = 1.0;
        cell(idx, 2) = close;
        ++no_added;
      }
    } else if (cell(idx, 1) != -1.0 && at(4) != -1.0) {
      // Both factors must be known: -1.0 * 10000 would store -10000, which no longer reads as
      // missing.
      cell(idx, 2) = cell(idx, 1) * at(4);
      ++no_added;
    }
  }
  if (dbg_module >= 4) {
    if (dbg_module >= 7) print_columns_0_to_2();
    print(pyfmt("addbtccandledata() - finished with {} added candles and {} discarded candles", no_added,
                static_cast<std::int64_t>(btcdata.size()) - no_added));
  }
}

void QZPair::addcandledata(const CandleList& altdata) {
  addcandledata_impl(pairs_internal::ListRows(altdata));
}

void QZPair::addcandledata(const Eigen::Ref<const Eigen::MatrixXd>& altdata) {
  addcandledata_impl(pairs_internal::MatrixRows(altdata));
}

void QZPair::addcandledata(const std::vector<CandleRow>& altdata) {
  addcandledata_impl(pairs_internal::StructRows(altdata));
}

void QZPair::addbtccandledata(const std::vector<CandleRow>& btcdata) {
  addbtccandledata_impl(pairs_internal::StructRows(btcdata));
}

void QZPair::addbtccandledata(const CandleList& btcdata) {
  addbtccandledata_impl(pairs_internal::ListRows(btcdata));
}

void QZPair::addbtccandledata(const Eigen::Ref<const Eigen::MatrixXd>& btcdata) {
  addbtccandledata_impl(pairs_internal::MatrixRows(btcdata));
}

}  // namespace qz
