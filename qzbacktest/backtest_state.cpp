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
  coinprices = PriceMatrix::Zero(rows, static_cast<Eigen::Index>(3 * list_coinnames.size() + 1));
}

std::optional<std::size_t> PriceData::index_of(const std::string& pairname) const {
  for (std::size_t i = 0; i < list_coinnames.size(); ++i) {
    if (list_coinnames[i] == pairname) return i;
  }
  return std::nullopt;
}

std::int64_t compute_arraysize(double maxstartdate, double maxenddate, std::int64_t lenmax,
                               std::int64_t period_secs) {
  const double p = static_cast<double>(period_secs);
  const double span = maxenddate - (maxstartdate - static_cast<double>(lenmax) * p);
  return static_cast<std::int64_t>(span / p) + 1;
}

CoinResults make_coin_results(const std::vector<std::string>& pairnames) {
  CoinResults results;
  for (const auto& name : pairnames) results[name] = CoinResult{name};
  return results;
}

}  // namespace qz::backtest
