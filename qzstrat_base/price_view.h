// A pair's closes as every fit, search, ATR and stop reads them.
//
// The candle matrix marks a candle that never came with -1.0 (the bot's live
// layout) or 0.0 (backtest windows), and a pair that was listed later than
// the matrix starts has such rows at its beginning. Neither is a price: read
// raw, one gap inside a window bends a fit or inflates an average move enough
// to sell a holding. Through this view a value that is no price (not positive
// or not finite, is_price.h) counts as the last price before it (a missing
// candle is an unchanged one), and rows before the pair's first price have no
// price at all: windows that reach them are not fitted. The matrix itself is
// not changed.
//
//   const qz::PriceView usdt(pair);                  // column 2, the USDT closes
//   std::int64_t newest = usdt.size() - 1;
//   if (usdt.has_window(newest, n)) {
//     std::vector<double> y = usdt.window(newest, n);  // oldest first, all positive
//     ...fit y...
//   }
//   std::optional<double> atr = usdt.mean_abs_change(newest, 14);
//   std::optional<double> price = usdt.newest();     // none: no price yet
//
// A view reads the pair's matrix in place: it is valid until the next
// operation that changes the matrix. It remembers the pair's first priced row
// once a question needs it, so one view serves one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qzpairs/qzpair.h"
#include "qzstrat_base/is_price.h"

namespace qz {

class PriceView {
 public:
  // Columns of the candle matrix that hold closes.
  static constexpr int kBtcColumn = 1;
  static constexpr int kUsdtColumn = 2;

  // The pair's first coinarraysize rows (fewer when the matrix is shorter).
  explicit PriceView(const QZPair& pair, int column = kUsdtColumn);
  PriceView(const CandleView& rows, std::int64_t size, int column = kUsdtColumn);

  // Rows in the view.
  std::int64_t size() const { return size_; }
  // The first row with a price; size() when there is none.
  std::int64_t first_priced_row() const;
  // How many rows ending with `last_row` carry a price: last_row -
  // first_priced_row() + 1, at least 0. The longest window that can end there.
  std::int64_t priced_rows_to(std::int64_t last_row) const;
  // Whether the n rows ending with `last_row` lie inside the view and all
  // carry a price.
  bool has_window(std::int64_t last_row, std::int64_t n) const;

  // The price of a row: its own when it has one, else the last price before
  // it; none before the first price. Throws std::out_of_range for a row
  // outside the view.
  std::optional<double> at(std::int64_t row) const;
  // Whether the row holds a price of its own, not one carried over a gap.
  // Throws std::out_of_range for a row outside the view.
  bool has_own_price(std::int64_t row) const;
  // at() of the newest row; none for an empty view.
  std::optional<double> newest() const;

  // The prices of the n rows ending with `last_row`, oldest first, written to
  // `out` (n = out.size()). Throws std::out_of_range unless has_window().
  void fill_window(std::int64_t last_row, std::span<double> out) const;
  std::vector<double> window(std::int64_t last_row, std::int64_t n) const;

  // Mean absolute change of the price over the n steps between the n + 1 rows
  // ending with `last_row`, summed oldest first: the average move (ATR) of
  // the stop-loss checks. None when those rows do not all carry a price.
  // Throws std::domain_error for n below 1.
  std::optional<double> mean_abs_change(std::int64_t last_row, std::int64_t n) const;

  // For readers that walk many rows in place (the window fits): the matrix
  // value of a row inside the view, and the distance from one row's value to
  // the next one's. A raw value that fails is_price() is no price: at() says
  // which price the row carries.
  const double* raw_data(std::int64_t row) const {
    return rows_.data() + row * rows_.outerStride() + column_;
  }
  std::ptrdiff_t raw_stride() const { return rows_.outerStride(); }

 private:
  double raw(std::int64_t row) const { return rows_(row, column_); }

  CandleView rows_;
  std::int64_t size_;
  int column_;
  // Found on first use: a row with a positive price answers most questions
  // without it, and a pair listed late would otherwise cost a walk over its
  // empty rows at every check. -1 until then.
  mutable std::int64_t first_priced_ = -1;
};

}  // namespace qz
