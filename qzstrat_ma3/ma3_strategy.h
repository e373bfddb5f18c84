// TradeMA3Strategy ("ma3", "MA3"): trading by moving averages. Keeps per candle
// an indicator record of every pair (chained exponential averages and the MA3
// line, a long average, filters, oscillators, volume flow, Bollinger values),
// fits linear trends for the market range and the sell and buy rules, and
// quadratic trends for its best-pairs text.
//
//   qz::TradeMA3Strategy strat;
//   strat.strat_loadconfigdict(section);          // the "ma3" settings
//   qz::StratTimeTable tt = strat.strat_getcrontab();
//   strat.strat_setrangecoins("BTC/USDT ETH/BTC");
//   strat.calc_indis(pairs);                       // indicator records
//   qz::RangeTrends r = strat.calc_trends_lin(pairs);
//   strat.strat_clearinfo(); strat.strat_createinfos(pairs);
//
// Every operation tests the object's own debug level (setdebug); the library
// functions test ma3::dbg_module (ma3_lib.h). One object is used by one thread
// at a time; objects share nothing but the library's counters.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "qzhelper/clock.h"
#include "qzhelper/timetable.h"
#include "qzhelper/tradeorder.h"
#include "qzpairs/qzpair.h"
#include "qzstrat_base/strategy.h"
#include "qzstrat_base/strategy_types.h"

namespace qz {

class TradeMA3Strategy : public TradeAbstractStrategy {
 public:
  static constexpr const char* kStrategyName = "ma3";
  static constexpr const char* kDisplayName = "MA3";
  static constexpr const char* kDetails = "Trading by Moving Averages V3";

  TradeMA3Strategy() = default;

  std::string strat_name() const override { return kStrategyName; }

  // Empties pair data and info store (base), then starts the schedule, the
  // trend refresh and the market range afresh; settings and cache stay.
  void strat_clearstrat() override;
  // Computes the indicator records of every pair once, before a backtest run.
  void strat_initbacktest(PairDict& pairdict) override;
  bool strat_readsfullwindow() const override { return true; }

  // "names" -> {name, details}; "buysell" -> {text, buysell}; "show" -> the
  // info store; no value for any other selector (exact, case-sensitive).
  std::optional<InfoStore> strat_getinfo(const std::string& infotype) override;
  // The time table from candle_length, check_every4buy, check_every4sell and
  // len_max; also sets `timetable` and `candleseconds`.
  StratTimeTable strat_getcrontab() override;
  // Market-trend, best-pairs and price-change texts, each built on its own:
  // a failure is printed and logged and the other texts are still built.
  void strat_createinfos(PairDict& pairdict) override;
  // The parameter listing of a backtest run (52 to 56 lines).
  void strat_printparams(std::ostream& filehandle) override;
  // The rules of strat_checksettings: the bounds of the straight-line and the
  // quadratic searches over the long and the short windows, and the kinds and
  // conditions of the oscillators.
  std::vector<SettingRule> strat_settingrules() const override;
  // The stop-loss check's limits, the indicator, oscillator and ATR windows
  // and the oscillator and r2 limits of the passes.
  std::vector<SettingLimit> strat_settinglimits() const override;
  std::vector<KnownSetting> strat_settingkeys() const override;

  // ---- indicators and trends ----
  // Brings every pair's indicator records up to date (one per candle of its
  // matrix). Refuses settings that divide by zero or are not finite before
  // any pair is touched (std::invalid_argument naming key and value).
  void calc_indis(PairDict& pairdict);
  // Long and short linear trends of every pair into `trend_l` and `trend_s`,
  // at most once per newest candle of the first pair; returns the mean
  // trends and r2 of the range coins.
  RangeTrends calc_trends_lin(PairDict& pairdict);
  RangeTrends calc_rangetrends(PairDict& pairdict) override;
  // Long and short quadratic trends of every pair into `trend_q` and `trend_qs`.
  void calc_trends_quad(PairDict& pairdict);

  // One strategy check (ma3_execute.cpp): no value when neither the sell nor
  // the buy interval has passed since the last pass of its side; otherwise the
  // market range, the buy budget, the indicators, the passes the mode asks for
  // and are due ("sell", "buy", "sell/buy"; "backtest" keeps the trade
  // counters), and the order list. The "BTC/USDT" amount is the same after the
  // call as before, errors included.
  std::optional<OrderList> strat_execute(PairDict& pairdict, const std::string& strattype,
                                         std::ostream* logfile = nullptr) override;
  // The sell pass (ma3_sell.cpp): adds the sales of held coins and of BTC to
  // `orderlist`, counts them in `info_buysell`, books the BTC on "BTC/USDT";
  // returns the free USDT after the planned sales. `balance_btc` and
  // `logfile` are not used.
  virtual double strat_execute_sell(PairDict& pairdict, double balance_usdt, double balance_btc,
                                    OrderList& orderlist, BuySellCounts& info_buysell, std::ostream* logfile);
  // The buy pass (ma3_buy.cpp); returns the free USDT after the planned buys.
  virtual double strat_execute_buy(PairDict& pairdict, double balance_usdt, double balance_btc,
                                   double buybalance_usdt, OrderList& orderlist, std::ostream* logfile);

  // Wall clock for the information texts; the process default when none is
  // set. The clock must outlive the object.
  void set_clock(const Clock* clock) { clock_ = clock; }
  const Clock& clock() const { return clock_ != nullptr ? *clock_ : default_clock(); }

  // ---- state ----
  // Newest-candle time of the first pair at the last completed linear refresh.
  std::int64_t last_trendcheck_lin = 0;
  // Times of the newest candle at the last sell and buy pass.
  std::int64_t lastcheck_buy = 0;
  std::int64_t lastcheck_sell = 0;

 private:
  const Clock* clock_ = nullptr;
};

}  // namespace qz
