// TradeQuadRegStrategy ("quadreg", "QuadReg"): trading by quadratic
// regression curves. Ranks the pairs by the slope of the best-fitting parabola
// over their recent USDT prices, judges the market from the linear trends of
// the range coins, and sells and buys accordingly.
//
//   qz::TradeQuadRegStrategy strat;
//   strat.strat_loadconfigdict(section);          // the "quadreg" settings
//   qz::StratTimeTable tt = strat.strat_getcrontab();
//   strat.strat_setrangecoins("BTC/USDT ETH/BTC");
//   strat.strat_clearinfo();
//   strat.strat_createinfos(pairs);                // texts for the chat
//   auto texts = strat.strat_getinfo("show");
//   auto orders = strat.strat_execute(pairs, "sell/buy");
//
// Every operation tests the object's own debug level (setdebug); the library
// functions test quadreg::dbg_module (quadreg_lib.h). One object is used by
// one thread at a time; objects share nothing but the library's counters.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "qzhelper/clock.h"
#include "qzhelper/timetable.h"
#include "qzhelper/tradeorder.h"
#include "qzpairs/qzpair.h"
#include "qzstrat_base/strategy.h"
#include "qzstrat_base/strategy_types.h"
#include "qzstrat_quadreg/settings.h"

namespace qz {

class TradeQuadRegStrategy : public TradeAbstractStrategy {
 public:
  static constexpr const char* kStrategyName = "quadreg";
  static constexpr const char* kDisplayName = "QuadReg";
  static constexpr const char* kDetails = "Trading by quadratic regression curves";

  TradeQuadRegStrategy() = default;

  std::string strat_name() const override { return kStrategyName; }

  // ---- set-up and reports ----
  // "names" -> {name, details}; "buysell" -> {text, buysell}; "show" -> the
  // info store; no value for any other selector (exact, case-sensitive).
  std::optional<InfoStore> strat_getinfo(const std::string& infotype) override;
  // Builds the market-trend, best-pairs, price-change and pair-switch texts
  // that the settings switch on and stores them in the info store. Each text
  // is built on its own: a failure is printed and logged and the other texts
  // are still built.
  void strat_createinfos(PairDict& pairdict) override;
  // The base's loading, then the refusal of a start balance not above 0 with
  // a positive `reinvest` (the program ends with status 1).
  void strat_loadconfigdict(const StratConfig& stratdict) override;
  void strat_loadconfigfile(const std::string& stratconfig) override;
  // Starts the next run as a new object would: the base's clearing, no trend
  // refresh yet and the range "side"; the trend cache stays.
  void strat_clearstrat() override;
  // The time table from candle_length, check_every4buy, check_every4sell and
  // len_max; also sets `timetable` and `candleseconds`.
  StratTimeTable strat_getcrontab() override;
  // The parameter listing of a backtest run (39 to 43 lines).
  void strat_printparams(std::ostream& filehandle) override;
  // The rules of strat_checksettings: the bounds of the quadratic and the
  // straight-line searches over the long and the short windows.
  std::vector<SettingRule> strat_settingrules() const override;
  // The stop-loss check's limits and the ranges' r2 limits.
  std::vector<SettingLimit> strat_settinglimits() const override;
  std::vector<KnownSetting> strat_settingkeys() const override;

  // ---- trends ----
  // Mean linear trend and r2 of the range coins over the long and the short
  // window range; stores each range coin's chosen triple as `trend_l`.
  RangeTrends calc_rangetrends(PairDict& pairdict) override;
  // Best quadratic trend of every pair into its `trend_q`, at most once per
  // newest candle of the first pair; writes the trend file from debug level 7.
  void calc_trends_quad(PairDict& pairdict);
  // (mean long, mean short) linear trend of the pairs whose names occur in
  // `rangecoins`; stores nothing but trend-cache entries.
  std::pair<double, double> calc_trends_lin(PairDict& pairdict);
  // The pairs of `sorted_pairs` that are held (amount above 0.0), in order.
  PairList get_owned_pairs(const PairList& sorted_pairs) const;

  // One strategy check ("sell", "buy", "sell/buy", "sell/backtest",
  // "buy/backtest"); returns the check's order list.
  std::optional<OrderList> strat_execute(PairDict& pairdict, const std::string& strattype,
                                         std::ostream* logfile = nullptr) override;

  // ---- check, selling and buying ----
  // Candidates of a pair switch: the best pair not held and the weakest held
  // pair of a ranking, each with its `trend_q` trend. A pair is nullptr when
  // none qualifies; its trend is then trend_sell (best) or trend_buy (weakest).
  struct SwitchPairs {
    QZPair* best_pair = nullptr;
    double best_trend = 0.0;
    QZPair* badest_pair = nullptr;
    double badest_trend = 0.0;
  };
  // Walks `sorted_pairs` (highest trend first, "BTC/USDT" included): a held
  // pair (amount above 0.0) is the weakest when its trend lies strictly
  // between trend_sell and trend_buy and is the lowest such; a pair not held is
  // the best when its trend beats trend_sell and every earlier candidate, its
  // r2 is above trend_min_r2 and it may be bought. Reads only; throws
  // std::out_of_range for a pair without `trend_q`.
  SwitchPairs get_switch_pairs(const PairList& sorted_pairs, double trend_buy, double trend_sell,
                               double trend_min_r2) const;
  // Sell pass of a check: merges a sell order for every held coin that the
  // range's rules (or flag_sell_all) give up into `orderlist`, counts each sale
  // in `info_buysell`, then sells or keeps the BTC by BTC's own trend. Books
  // the planned BTC on the "BTC/USDT" pair's amount and returns the free USDT
  // after a BTC sale. `balance_btc` and `logfile` are not used.
  double strat_execute_sell(PairDict& pairdict, double balance_usdt, double balance_btc, OrderList& orderlist,
                            bool flag_sell_all, BuySellCounts& info_buysell, std::ostream* logfile);
  // Buy pass of a check: chooses up to the range's coin limit of coins by long
  // and short trend, sizes each with `buybalance_usdt`, merges the BTC purchase
  // that funds them and one buy per coin into `orderlist`; returns the free
  // USDT after the BTC purchase. `balance_btc` and `logfile` are not used.
  double strat_execute_buy(PairDict& pairdict, double balance_usdt, double balance_btc,
                           double buybalance_usdt, OrderList& orderlist, std::ostream* logfile);
  // ---- end of check, selling and buying ----

  // Wall clock for the information texts and the trend file's name; the
  // process default when none is set. The clock must outlive the object.
  void set_clock(const Clock* clock) { clock_ = clock; }
  const Clock& clock() const { return clock_ != nullptr ? *clock_ : default_clock(); }

  // ---- state ----
  // Base name of the trend file written at debug level 7.
  std::string csvtrendfile = "cointrends.csv";
  // Newest-candle time of the first pair at the last completed quadratic refresh.
  std::int64_t last_trendcheck_quad = 0;

  // The strategy's own settings as typed fields, current with `config`.
  const quadreg::Settings& quadreg_settings() {
    refresh_settings();
    return settings_;
  }

 protected:
  void resolve_settings() override;

 private:
  const Clock* clock_ = nullptr;
  quadreg::Settings settings_;
};

}  // namespace qz
