// Stand-in for the candle download and the trend cache files until that work
// lands in the data layer; the driver needs only these names.
#pragma once

#include <string>
#include <utility>

#include "qzbacktest/candle_file.h"
#include "qzstrat_base/strategy_types.h"

namespace qz::backtest {

CandleFileRows qz_downloadcandles(const std::string& pairname, const std::string& datafilename,
                                  const CandleFileRows& data, double ts_start, double ts_end,
                                  const std::string& interval, std::int64_t period_secs,
                                  const BacktestSettings& settings);
void qz_loadallcaches(const std::string& filename, TrendCache& wholecache, const std::string& strategy,
                      std::pair<double, double> testtimes);
void qz_saveallcaches(const std::string& filename, const TrendCache& wholecache, const std::string& strategy);

}  // namespace qz::backtest
