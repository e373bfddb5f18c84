// TradeRebalStrategy ("rebal", "Rebalance"): keeps the free USDT at a fixed
// share of the portfolio and spreads the rest evenly over a list of coins.
// Each buy check decides the market range from the range coins' linear
// trends, keeps a range index, values the portfolio and returns the orders
// that bring every holding that left its band back to its target; sell
// checks return no orders. Only the backtester runs it.
//
//   qz::TradeRebalStrategy strat;
//   strat.strat_loadconfigdict(paramset);      // the "rebal" settings
//   strat.strat_setrangecoins("BTC/USDT ETH/BTC");
//   strat.strat_getcrontab();
//   strat.strat_loadconfigdict({{"balance_usdt", 1000.0}, ...});
//   auto orders = strat.strat_execute(pairs, "buy/backtest");
//
// Settings: coin_stable (USDT), coin_stable_share (percent, 0 to 100),
// coins_var (coin names joined by "_"), coins_max_diff (percent of the
// target amount), use_drop_check ("yes": sell everything in a badbear
// market), ema_short, the trend windows and market thresholds shared with the
// other strategies, and the engine's balance_usdt, equity,
// startbalance_usdt and dustlimit_usdt.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "qzhelper/timetable.h"
#include "qzhelper/tradeorder.h"
#include "qzstrat_base/range_index.h"
#include "qzstrat_base/strategy.h"
#include "qzstrat_base/strategy_types.h"
#include "qzstrat_rebal/coin_share.h"

namespace qz {

class TradeRebalStrategy : public TradeAbstractStrategy {
 public:
  static constexpr const char* kStrategyName = "rebal";
  static constexpr const char* kDisplayName = "Rebalance";
  static constexpr const char* kDetails = "Rebalancing Portfolio";

  TradeRebalStrategy() = default;

  std::string strat_name() const override { return kStrategyName; }

  // ---- set-up ----
  // "names" -> {name, details}; "show" -> the info store; no value otherwise.
  std::optional<InfoStore> strat_getinfo(const std::string& infotype) override;
  // Empties the info store: the strategy writes no information texts.
  void strat_createinfos(PairDict& pairdict) override;
  // The time table from candle_length, check_every4buy, check_every4sell and
  // len_max; also sets `timetable` and `candleseconds`.
  StratTimeTable strat_getcrontab() override;
  // The parameter listing of a backtest run (18 to 20 lines).
  void strat_printparams(std::ostream& filehandle) override;
  // The rules of strat_checksettings: the bounds of the range coins'
  // straight-line searches, the portfolio's targets (portfolio_targets.h:
  // coin_stable, coins_var, with the pairs traded when the grid holds them)
  // and, in a grid that holds `rangelist`, that it names "BTC/USDT".
  std::vector<SettingRule> strat_settingrules() const override;
  // The stop-loss check's limits (the strategy makes no stop-loss orders, but
  // lists them), the moving average's window and the stable coin's share.
  std::vector<SettingLimit> strat_settinglimits() const override;
  std::vector<KnownSetting> strat_settingkeys() const override;
  // The base's clearing, an empty range index (24 entries kept, average over
  // 3) and the range "side"; settings and trend cache stay.
  void strat_clearstrat() override;

  // ---- orders it never makes ----
  OrderList strat_checkstoploss(const PairList& ownedpairs, const std::string& strattype,
                                std::ostream* logfile = nullptr) override;
  OrderList strat_takeprofit(PairDict& pairdict, const std::string& strattype,
                             std::ostream* logfile = nullptr);

  // ---- the check ----
  // One strategy check; "buy" in `strattype` runs it, anything else returns
  // an empty list. "BTC/USDT" must be one of the range coins.
  std::optional<OrderList> strat_execute(PairDict& pairdict, const std::string& strattype,
                                         std::ostream* logfile = nullptr) override;
  // The range-coin pass (steps of 2 for narrow ranges; a short trend below
  // trend_short_drop_limit may win), feeding the range index.
  RangeTrends calc_rangetrends(PairDict& pairdict) override;
  void addrangeindex(double ts_now, double idx_change) { rangeidx.addrangeindex(ts_now, idx_change); }
  // Every pair's moving average of its USDT close over `ema_short` candles,
  // kept in its `ema_short` pair data.
  void calc_indis(PairDict& pairdict);
  // The portfolio survey: the stable coin (the free USDT at 1.0) and every
  // pair whose coin is listed or held, with their shares; and the portfolio
  // value. Throws std::invalid_argument naming the setting when the targets
  // would not sum to 1 (coin_stable_share outside 0 to 100, an empty or
  // repeated coins_var item, a listed coin without a pair).
  std::pair<CoinShares, double> strat_check_shares(const PairDict& pairdict, double balance_usdt,
                                                   double balance_btc, std::ostream* logfile);
  // The orders that restore the targets and the USDT balance they leave.
  // The stable entry must be keyed "USDT" (std::invalid_argument naming
  // coin_stable otherwise). Every order is merged with qz_addorder.
  std::pair<double, OrderList> strat_calc_rebalancing(const PairDict& pairdict, double balance_usdt,
                                                      const CoinShares& coinshares, double portfolio_bal,
                                                      std::ostream* logfile);

  // ---- state ----
  RangeIndex rangeidx;
};

}  // namespace qz
