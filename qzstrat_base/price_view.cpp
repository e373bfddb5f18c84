/*
 * Reads one column of a candle matrix as a price series in which gaps repeat the last price.
 * Single rows are resolved by walking back to a price, windows by one forward pass that carries it
 * along. Both window readers ask has_window() first, which guarantees that a price exists at or
 * before the window's first row. The first priced row is searched for at most once and then shared
 * by the methods through first_priced_.
 */
#include "qzstrat_base/price_view.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace qz {

PriceView::PriceView(const QZPair& pair, int column)
    : PriceView(pair.coinarray(), pair.coinarraysize, column) {}

PriceView::PriceView(const CandleView& rows, std::int64_t size, int column)
    : rows_(rows), size_(std::clamp<std::int64_t>(size, 0, rows.rows())), column_(column) {
  // Checked for an empty view too, so a wrong column fails at construction and not at the first
  // read.
  if (column < 0 || column >= rows.cols())
    throw std::out_of_range("PriceView: no column " + std::to_string(column) + " in the candle matrix");
}

std::int64_t PriceView::first_priced_row() const {
  // -1 means not searched yet. Without any price the loop stops at size_, which is stored as well,
  // so the walk is not repeated.
  if (first_priced_ < 0) {
    first_priced_ = 0;
    while (first_priced_ < size_ && !is_price(raw(first_priced_))) ++first_priced_;
  }
  return first_priced_;
}

std::int64_t PriceView::priced_rows_to(std::int64_t last_row) const {
  // A row past the end counts as the newest one. With six rows and the first price in row 2, row 5
  // gives 5 - 2 + 1 = 4.
  if (last_row >= size_) last_row = size_ - 1;
  return std::max<std::int64_t>(0, last_row - first_priced_row() + 1);
}

bool PriceView::has_window(std::int64_t last_row, std::int64_t n) const {
  if (n < 0 || last_row >= size_) return false;
  const std::int64_t first = last_row - n + 1;
  // A window that starts with a price starts at or after the first one.
  if (first >= 0 && first < size_ && is_price(raw(first))) return true;
  // Reached when the first row is a gap or lies outside the view. With the first price in row 2, a
  // window starting at a gap in row 3 passes and one starting at row 1 does not; a negative start
  // fails because the first priced row is at least 0.
  return first >= first_priced_row();
}

std::optional<double> PriceView::at(std::int64_t row) const {
  if (row < 0 || row >= size_)
    throw std::out_of_range("PriceView: row " + std::to_string(row) + " outside " + std::to_string(size_) +
                            " rows");
  // Rows before the first positive price find none.
  if (first_priced_ >= 0 && row < first_priced_) return std::nullopt;
  while (row >= 0 && !is_price(raw(row))) --row;
  if (row < 0) return std::nullopt;
  return raw(row);
}

bool PriceView::has_own_price(std::int64_t row) const {
  if (row < 0 || row >= size_)
    throw std::out_of_range("PriceView: row " + std::to_string(row) + " outside " + std::to_string(size_) +
                            " rows");
  return is_price(raw(row));
}

std::optional<double> PriceView::newest() const {
  if (size_ == 0) return std::nullopt;
  return at(size_ - 1);
}

void PriceView::fill_window(std::int64_t last_row, std::span<double> out) const {
  const auto n = static_cast<std::int64_t>(out.size());
  // An empty span returns before the window check, so last_row is not looked at.
  if (n == 0) return;
  if (!has_window(last_row, n))
    throw std::out_of_range("PriceView: the " + std::to_string(n) + " rows ending with row " +
                            std::to_string(last_row) + " do not all carry a price (first priced row " +
                            std::to_string(first_priced_row()) + " of " + std::to_string(size_) + ")");
  const std::int64_t first = last_row - n + 1;
  // Rows are rows_.outerStride() values apart; searches fill hundreds of them.
  // The copy carries nothing from one row to the next, so it runs at the speed
  // of the loads; gaps, which are rare, are filled in a second pass.
  const Eigen::Index stride = rows_.outerStride();
  const double* p = rows_.data() + first * stride + column_;
  bool gaps = false;
  for (double& o : out) {
    o = *p;
    gaps |= !is_price(o);
    p += stride;
  }
  if (!gaps) return;
  // The first row may itself be a gap, so its price is taken from before the window; has_window()
  // has made sure there is one.
  double last = *at(first);
  for (double& o : out) {
    if (is_price(o))
      last = o;
    else
      o = last;
  }
}

std::vector<double> PriceView::window(std::int64_t last_row, std::int64_t n) const {
  if (n < 0) throw std::out_of_range("PriceView: window of " + std::to_string(n) + " rows");
  std::vector<double> out(static_cast<std::size_t>(n));
  fill_window(last_row, out);
  return out;
}

std::optional<double> PriceView::mean_abs_change(std::int64_t last_row, std::int64_t n) const {
  if (n < 1)
    throw std::domain_error("average price move over " + std::to_string(n) + " candles (division by zero)");
  // n steps need n + 1 rows, since the oldest row only supplies the price the first step starts
  // from.
  if (!has_window(last_row, n + 1)) return std::nullopt;
  const std::int64_t first = last_row - n;
  double prev = *at(first);
  double sum = 0.0;
  for (std::int64_t i = first + 1; i <= last_row; ++i) {
    // A gap repeats prev and adds 0 to the sum, yet still counts in the divisor n.
    const double p = is_price(raw(i)) ? raw(i) : prev;
    sum += std::fabs(p - prev);
    prev = p;
  }
  return sum / static_cast<double>(n);
}

}  // namespace qz
