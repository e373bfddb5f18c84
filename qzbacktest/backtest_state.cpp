/*
 * Sizes and allocates the shared price matrix and hands out views of a pair's columns in it.
 * list_coinnames must be complete before create_matrix, because the number of pairs fixes the
 * column count.
 */
#include "qzbacktest/backtest_state.h"

#include <stdexcept>

namespace qz::backtest {

void qz_setdebug(const Value& debug) { dbg_module.set_clamped(debug.to_int("debug_qzbacktest")); }

int qz_getdebug() { return dbg_module; }

void PriceData::create_matrix(std::int64_t rows, std::int64_t period) {
  if (rows < 0) throw std::invalid_argument("price matrix: negative number of rows");
  if (period < 1) throw std::invalid_argument("price matrix: candle length below one second");
  arraysize = rows;
  period_secs = period;
  // One time column plus three per pair: two pairs give 7 columns.
  coinprices = PriceMatrix::Zero(rows, static_cast<Eigen::Index>(3 * list_coinnames.size() + 1));
}

std::optional<std::size_t> PriceData::index_of(const std::string& pairname) const {
  for (std::size_t i = 0; i < list_coinnames.size(); ++i) {
    if (list_coinnames[i] == pairname) return i;
  }
  return std::nullopt;
}

std::optional<RowsView> PriceData::fullprices(const std::string& pairname) const {
  const auto it = fullprices_group.find(pairname);
  if (it == fullprices_group.end()) return std::nullopt;
  const std::size_t i = it->second;
  // A matrix not yet created, or made for fewer pairs, lacks this column: pair index 1 needs
  // column 6, so at least 7 columns.
  if (col_volume(i) >= coinprices.cols()) return std::nullopt;
  // Column 3i + 1 of "BTC/USDT" holds 1.0: its close is its price in USDT.
  const Eigen::Index close_col = i == 0 ? col_usdt(0) : col_btc(i);
  return RowsView::columns(
      static_cast<std::size_t>(coinprices.rows()),
      {coinprices.col(0).data(), coinprices.col(close_col).data(), coinprices.col(col_volume(i)).data()});
}

std::int64_t compute_arraysize(double maxstartdate, double maxenddate, std::int64_t lenmax,
                               std::int64_t period_secs) {
  const double p = static_cast<double>(period_secs);
  const double span = maxenddate - (maxstartdate - static_cast<double>(lenmax) * p);
  // The added row counts both ends: one day of 3600-second candles with lenmax 10 gives 34 + 1 =
  // 35.
  return static_cast<std::int64_t>(span / p) + 1;
}

CoinResults make_coin_results(const std::vector<std::string>& pairnames) {
  CoinResults results;
  // A repeated name resets its record and adds no second one.
  for (const auto& name : pairnames) results[name] = CoinResult{name};
  return results;
}

}  // namespace qz::backtest
