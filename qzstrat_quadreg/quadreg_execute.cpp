// One QuadReg strategy check: settings, trends, market range, the budget for
// one coin, the sell and buy passes as the mode asks, and the order list.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "qzhelper/console.h"
#include "qzhelper/localtime.h"
#include "qzhelper/pyformat.h"
#include "qzstrat_base/btc_amount_restore.h"
#include "qzstrat_base/check_mode.h"
#include "qzstrat_base/check_steps.h"
#include "qzstrat_base/reinvest.h"
#include "qzstrat_quadreg/buy_budget.h"
#include "qzstrat_quadreg/internal/check_lookups.h"
#include "qzstrat_quadreg/quadreg_lib.h"
#include "qzstrat_quadreg/quadreg_strategy.h"
#include "qzstrat_quadreg/settings.h"

namespace qz {

namespace {

constexpr const char* kWho = "strat_execute";

}  // namespace

// Runs in a fixed order: read the settings, compute trends, choose the market range, derive the
// budget per coin, sell, buy, write the balance back. A missing setting or BTC pair throws
// std::out_of_range; otherwise the order list is returned, possibly empty.
std::optional<OrderList> TradeQuadRegStrategy::strat_execute(PairDict& pairdict, const std::string& strattype,
                                                             std::ostream* logfile) {
  const CheckMode mode = check_mode(strattype);
  if (dbg_module >= 3) print("\nDBG  strat_execute: startup");
  quadreg::logger()->info("strat_execute: startup");

  // ---- settings, trends and market range ----
  QZPair& btcpair = quadreg::internal::btc_pair(pairdict, kWho);
  // Time of the newest BTC candle, not of the clock, so a backtest prints the moment it is
  // replaying.
  const std::int64_t nowtime = btcpair.getlastprices().time;
  if (dbg_module >= 2) {
    print(pyfmt("\n{} - check strategy 'quadreg'", format_localtime(nowtime, "%Y%m%d_%H:%M:%S")));
  }

  OrderList orderlist;

  // All settings are read before the first trend is computed.
  const CommonSettings& cs = common_settings();
  const quadreg::Settings& qs = quadreg_settings();
  const double equity = cs.equity.as_float(config);
  double balance_usdt = cs.balance_usdt.as_float(config);
  // The results of these five reads are dropped on purpose: a missing setting then throws here,
  // before trends, range or orders have changed.
  cs.len_min.as_int(config);
  cs.len_max.as_int(config);
  cs.len_short_min.as_int(config);
  cs.len_short_max.as_int(config);
  cs.trend_short_min_r2.as_float(config);
  const double trend_short_drop_limit = cs.trend_short_drop_limit.as_float(config);
  // True for the exact text "yes"; "Yes" or an absent setting counts as no.
  const bool sell_all_at_dump = qs.sell_all_at_dump.yes();
  const std::int64_t bull_maxcoins = cs.bull_maxcoins.as_int(config);
  const std::int64_t side_maxcoins = cs.side_maxcoins.as_int(config);
  const double market_bull_trend = cs.market_bull_trend.as_float(config);
  const double market_side_trend = cs.market_side_trend.as_float(config);
  const double market_bear_trend = cs.market_bear_trend.as_float(config);
  const double startbalance_usdt = cs.startbalance_usdt.as_float(config);
  const double reinvest = cs.reinvest.get(config);

  // Adds an entry with no value when none is stored yet.
  strat_infoslot("buysell");

  if (dbg_module >= 4) {
    print("\nDBG - strat_excute:");
    print(pyfmt("      strat_type:         {}", strattype));
    print(pyfmt("      equity:             {}", equity));
    print(pyfmt("      balance_usdt:       {}", balance_usdt));
    print(pyfmt("      startbalance_usdt:  {}", startbalance_usdt));
    print(pyfmt("      reinvest factor:    {}%", reinvest * 100));
  }

  if (dbg_module >= 4) print("\nDBG - strat_execute: calculating the trends of all coins ...");
  // Must come before the lookup below, which reads the BTC trend from pairdata.
  calc_trends_quad(pairdict);
  const TrendQuad btc_trend_q = quadreg::internal::trend_q_of(pairdata, quadreg::internal::kBtcPair, kWho);
  const double trend_btc = btc_trend_q.trend;
  const std::int64_t trend_btc_len = btc_trend_q.len;

  const RangeTrends range_trends = calc_rangetrends(pairdict);
  // Both comparisons below are strict. With a long trend of 0.75 at r2 0.5, a short trend of -0.25
  // takes over at r2 0.5000001 but not at 0.5.
  const double trend_all_short = range_trends.trend_all_short;
  // A drop of the short trend, or a short trend that fits better, decides.
  const double trend_all = (trend_all_short < trend_short_drop_limit ||
                            range_trends.trend_all_short_r2 > range_trends.trend_all_long_r2)
                               ? trend_all_short
                               : range_trends.trend_all_long;

  // Sets range_cur and range_cur_name, which the next lines read, so it cannot move further down.
  // A trend equal to a threshold belongs to the higher range: with bull at 0.5, 0.5 is bull and
  // 0.4375 is side.
  switch_range(*this, trend_all, market_bull_trend, market_side_trend, market_bear_trend, range_trends);
  // Ranges other than bull (1) and side (0) get no slots.
  const std::int64_t maxcoins_tmp = range_cur == 1 ? bull_maxcoins : range_cur == 0 ? side_maxcoins : 0;

  // ---- budget, dispatch and result ----
  const bool flag_sell_all = trend_all < 0.0 && trend_all_short < trend_short_drop_limit && sell_all_at_dump;

  if (dbg_module >= 2) {
    print(pyfmt(
        "--- range {0:s}, all trend {1:4.2f}/{2:4.2f}, btc trend {3:4.2f} (len {4:d}) --------------------",
        range_cur_name, trend_all, trend_all_short, trend_btc, trend_btc_len));
  }

  // Called even with 0 slots. With 3 slots, a start balance of 1000, reinvest 0.5 and equity 4000,
  // the budget rises from 333.3 to 666.7. Reinvesting with a start balance of 0 throws
  // std::invalid_argument.
  const double buybalance_usdt = quadreg::buy_budget(startbalance_usdt, maxcoins_tmp, reinvest, equity);
  // The slot test also protects the division in the printed line. The factor is printed without
  // decimals, so 0.5 shows as 0.
  if (maxcoins_tmp > 0 && reinvest > 0.0 && dbg_module >= 4) {
    print(pyfmt("Reinvest: factor {0:2.0f}, buybalance {1:4.1f}, new buybalance {2:4.1f}", reinvest,
                startbalance_usdt / static_cast<double>(maxcoins_tmp), buybalance_usdt));
  }

  // The statistics count into the stored map itself when there is one; into
  // a new map otherwise, which only backtests keep (below).
  BuySellCounts new_counts;
  BuySellCounts* info_buysell = &new_counts;
  // An entry without a value matches neither branch and leaves the pointer on new_counts. Once it
  // points into the map, the entry must not be removed or replaced until the passes are done.
  if (auto stored = stratinfo.find("buysell"); stored != stratinfo.end()) {
    InfoValue& slot = stored.value();
    if (auto* counts = std::get_if<BuySellCounts>(&slot)) {
      info_buysell = counts;
    } else if (std::holds_alternative<std::string>(slot)) {
      throw std::logic_error("strat_execute: the info 'buysell' holds a text, not the buy/sell counts");
    }
  }

  // Holds the BTC amount and puts it back when the function ends, also when a pass throws. The
  // passes may therefore change the amount in the pair as a running balance.
  const BtcAmountRestore btc_restore(btcpair);
  const double balance_btc = btc_restore.saved();

  if (mode.sell) {
    if (dbg_module >= 4) print("DBG  strat_execute: checking for coin selling");
    // Selling comes first so that its proceeds can pay for purchases. Sold coins keep their amount
    // in the pair, which stops the buy pass from buying them back.
    balance_usdt = strat_execute_sell(pairdict, balance_usdt, balance_btc, orderlist, flag_sell_all,
                                      *info_buysell, logfile);
  }
  if (mode.buy) {
    if (dbg_module >= 4) print("DBG  strat_execute: checking for coin buying");
    // Takes the balance and the order list as the sell pass left them. A BTC sale and a BTC
    // purchase end up as one order: selling 1 BTC while needing 0.05234375 leaves a sale of
    // 0.94765625.
    balance_usdt =
        strat_execute_buy(pairdict, balance_usdt, balance_btc, buybalance_usdt, orderlist, logfile);
  }

  // Also done when neither pass ran, which turns a text such as "250" into the number 250.0. A
  // pass that throws never gets here, so the old balance stays.
  set_setting("balance_usdt", Value(balance_usdt));

  // Counts made in the stored map are stored already.
  if (mode.backtest && info_buysell == &new_counts) {
    strat_addinfo("buysell", std::move(new_counts));
  }

  finish_check(*this, mode, nullptr, orderlist, *quadreg::logger());
  return orderlist;
}

}  // namespace qz
