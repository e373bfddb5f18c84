#include "qzbacktest/pending_data_calls.h"

#include "qzhelper/console.h"

namespace qz::backtest {

CandleFileRows qz_downloadcandles(const std::string&, const std::string&, const CandleFileRows& data, double,
                                  double, const std::string&, std::int64_t, const BacktestSettings&) {
  return data;
}
void qz_loadallcaches(const std::string&, TrendCache&, const std::string&, std::pair<double, double>) {
  print("\nLoading all coin caches ...");
}
void qz_saveallcaches(const std::string&, const TrendCache&, const std::string&) {
  print("\nSaving all coin caches ...\n");
}

}  // namespace qz::backtest
