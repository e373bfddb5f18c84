// Stand-in for the backtester's data layer (shared backtest data and the
// simulated fills) until that work lands; the engine needs only these names.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include "qzbacktest/run_metrics.h"
#include "qzhelper/ordered_map.h"
#include "qzpairs/qzpair.h"
#include "qzstrat_base/strategy.h"
namespace qz {
struct BacktestState {
  PriceMatrix coinprices;
  OrderedMap<std::string, CandleList> candledata;
  OrderedMap<std::string, CandleList> candledata_btc;
  double fees = 0.0, spread = 0.0, dustlimit_usdt = 0.0, medianvolume = 0.0, medianprice = 0.0;
  std::int64_t testtime_offset = 0;
  std::optional<std::string> backtest_list;
  double test_abort_at_maxdd = 0.5;
  int dbg_module = 0;
};
struct CoinResult {
  std::string pairname;
  double win = 0.0, loss = 0.0, total = 0.0;
  std::int64_t trades = 0;
};
using CoinResults = OrderedMap<std::string, CoinResult>;
std::pair<std::vector<std::string>, double> executeOrders(double balance_usdt, PairDict& pairsdict,
                                                          const OrderList& tradeorders, CoinResults& coin_results,
                                                          const BacktestState& st, TradeTotals& t);
std::string checkequity(const PairList& pairslist, double balance_usdt);
PairList getownedpairslist(const PairList& coinlist);
std::vector<CoinResult*> cr_sort(CoinResults& coin_results);
}  // namespace qz
