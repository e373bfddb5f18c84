// TradeNewStrategy ("new", "New"): the range-index strategy of the
// backtester. Every check judges the market from the linear trends of the
// range coins, chains their mean price change onto a small market index,
// refreshes the quadratic trend of every pair (at most once a candle) and the
// buy budget, and runs sell and buy passes that change nothing: it never
// places an order.
//
//   qz::TradeNewStrategy strat;
//   strat.strat_loadconfigdict(section);          // the "new" settings
//   strat.strat_getcrontab();
//   strat.strat_setrangecoins("BTC/USDT ETH/BTC");
//   strat.strat_clearstrat();
//   auto orders = strat.strat_execute(pairs, "buy/backtest");   // always empty
//
// Every operation tests the object's own debug level (setdebug); the library
// functions test newstrat::dbg_module (new_lib.h).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "qzhelper/timetable.h"
#include "qzhelper/tradeorder.h"
#include "qzstrat_base/range_index.h"
#include "qzstrat_base/strategy.h"
#include "qzstrat_base/strategy_types.h"

namespace qz {

class TradeNewStrategy : public TradeAbstractStrategy {
 public:
  static constexpr const char* kStrategyName = "new";
  static constexpr const char* kDisplayName = "New";
  static constexpr const char* kDetails = "Testing new ideas";

  TradeNewStrategy() = default;

  std::string strat_name() const override { return kStrategyName; }

  // ---- set-up and reports ----
  // The base's clearing, no quadratic refresh yet, an empty range index
  // (24 entries kept, average over 3) and the range "side"; settings and the
  // trend cache stay.
  void strat_clearstrat() override;
  // Runs calc_indis (which does nothing).
  void strat_initbacktest(PairDict& pairdict) override;
  // "names" -> {name "New", details "Testing new ideas"}; "buysell" -> {text,
  // buysell} (the heading alone when no check stored counts); "show" -> the
  // info store; no value for any other selector (exact, case-sensitive).
  std::optional<InfoStore> strat_getinfo(const std::string& infotype) override;
  // The time table from candle_length, check_every4buy, check_every4sell and
  // the larger of len_max and 3 x kvo_slow; `config` keeps its len_max.
  StratTimeTable strat_getcrontab() override;
  // The base's merge; then, when `ma3_long` is set, ma3_long, ema_long and
  // len_max must read as whole numbers (the merge has taken effect anyway).
  void strat_loadconfigdict(const StratConfig& stratdict) override;
  // Empties the info store.
  void strat_createinfos(PairDict& pairdict) override;
  // The 36-line parameter listing of a backtest run.
  void strat_printparams(std::ostream& filehandle) override;
  // The rules of strat_checksettings: the bounds of the range coins'
  // straight-line searches and of the pairs' quadratic search.
  std::vector<SettingRule> strat_settingrules() const override;
  // The stop-loss check's limits, and ma3_long and ema_long as windows.
  std::vector<SettingLimit> strat_settinglimits() const override;
  std::vector<KnownSetting> strat_settingkeys() const override;

  // One check ("sell/backtest", "buy/backtest", ...): range coins and index,
  // quadratic trends, market range, buy budget, passes; returns the empty
  // order list. Needs "BTC/USDT" in `pairdict`.
  std::optional<OrderList> strat_execute(PairDict& pairdict, const std::string& strattype,
                                         std::ostream* logfile = nullptr) override;
  // The passes hand back what they get: no order, no balance change.
  virtual double strat_execute_sell(PairDict& pairdict, double balance_usdt, double balance_btc,
                                    OrderList& orderlist, BuySellCounts& info_buysell, std::ostream* logfile);
  virtual double strat_execute_buy(PairDict& pairdict, double balance_usdt, double balance_btc,
                                   std::int64_t maxcoins, double buybalance_usdt, OrderList& orderlist,
                                   BuySellCounts& info_buysell, std::ostream* logfile);

  // ---- trends and index ----
  // Mean long and short linear trends (with r2) of the range coins; each
  // range coin's chosen triple goes to `trend_l`, and their mean USDT change
  // over the last candle onto the range index.
  RangeTrends calc_rangetrends(PairDict& pairdict) override;
  // Best quadratic trend of every pair into its `trend_q`, at most once per
  // newest candle of the first pair (a fifth of a candle apart).
  void calc_trends_quad(PairDict& pairdict);
  // Indicators: this strategy computes none.
  void calc_indis(PairDict& pairdict);
  // Chains one change onto the range index (calc_rangetrends feeds it once a
  // check); see qzstrat_base/range_index.h.
  void addrangeindex(double ts_now, double idx_change);

  // ---- state ----
  // The trend-file name every strategy carries; nothing here writes it.
  std::string csvtrendfile = "cointrends.csv";
  // Newest-candle time of the first pair at the last complete quadratic refresh.
  std::int64_t last_trendcheck_quad = 0;
  // The market index of the range coins (rangeidx, idxsize2keep, idx_ema).
  RangeIndex range_index;
};

}  // namespace qz
