// Pieces the two stop-loss checks share: their name in errors, the check's time
// text, the pair order with "BTC/USDT" first, the log line of a skipped test, the
// sale bookkeeping and the closing BTC order.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

#include "qzhelper/tradeorder.h"
#include "qzpairs/qzpair.h"
#include "qzstrat_base/buysell_tally.h"
#include "qzstrat_base/check_mode.h"
#include "qzstrat_base/strategy.h"

namespace qz::stoploss_internal {

// The checks' name ahead of the message of a setting they miss
// (qz::setting's `who`).
inline constexpr std::string_view kStopLossCheck = "strat_checkstoploss";

// Epoch seconds as local time "%Y%m%d_%H:%M:%S".
std::string local_stamp(std::int64_t epoch);

// The pairs with "BTC/USDT" moved to the front (the others keep their order).
// Without "BTC/USDT": prints the internal-error text and throws ExitRequest{1}.
PairList btc_first(const PairList& ownedpairs, QZPair*& btcpair);

// The log line of a pair whose stop or trend test is skipped for want of
// prices: "strat_checkstoploss: <pair> <what>".
// The library's log channel "qzstrat_base", looked up once: the check runs at
// every candle, and a lookup takes the registry's lock, which the checks of
// parallel runs would queue on.
spdlog::logger& base_log();
void log_unpriced(const std::string& coin_name, const std::string& what);

// A coin's sale: the immediate sell order, the protocol line at debug level 4,
// the pair's sell information and its count under "<buy info>,<sell info>".
struct CoinSale {
  QZPair* pair;
  double price_coin_usdt, coinath, price_coin_sl, coin_atr, sl_coinloss;
  std::string s_sellinfo;
};
void sell_coin(const CoinSale& sale, int dbg_module, std::ostream* logfile, OrderList& orderlist,
               BuySellTally& tally);

// The startup lines, then whether the check is switched on: `sl_usage` (read
// already, typed_settings.h) is exactly the text "yes". A missing `sl_usage`
// throws std::out_of_range.
bool switched_on(int dbg_module, const StratConfig& config, const SwitchSetting& sl_usage);

// The time of the newest candle of the first pair (epoch seconds); at debug
// level 2 and above also its local time text in `mydate` (which only debug
// lines show) and the check's heading line.
// An empty list throws std::out_of_range.
std::int64_t check_time(const PairList& ownedpairs, int dbg_module, std::string& mydate);

// What the loop reads first of every pair; `skip` for a coin (never
// "BTC/USDT") whose holding is worth no more than the dust limit. The price
// is the newest USDT price of the price view (a missing newest candle counts
// as unchanged); `priced` is false, and the price 0.0, while the pair has no
// positive price at all.
struct PairNow {
  std::string coin_name;
  double price_coin_usdt = 0.0;
  bool is_btc = false;
  bool skip = false;
  bool priced = false;
};
PairNow pair_now(const QZPair& pair, double dustlimit_usdt);

// The stop below the all-time high: `distance` is a fraction of the high in
// percent mode and a multiple of the average move in ATR mode.
double stop_price(bool flag_useatr, double coinath, double coin_atr, double distance);

// The console line of a pair's stop: every pair at debug level 6, a pair
// below its stop at level 4.
void print_stop(int dbg_module, const std::string& mydate, const std::string& coin_name,
                double price_coin_usdt, double price_coin_sl, double sl_coinloss, double coinath);

// A coin's buy range (returned) with its protocol line, and the sideways
// take-profit for a coin bought outside a bull market while the market is not
// bull: at a gain of `sl_side_tp` percent over the buy price the stop is
// raised just above the price and the sale becomes a "sell_side_tp".
std::int64_t buy_range_and_take_profit(QZPair& pair, const std::string& coin_name, std::int64_t range_cur,
                                       double price_coin_usdt, double sl_side_tp, std::ostream* logfile,
                                       double& price_coin_sl, std::string& s_sellinfo);

// The end of a check: the closing "BTC/USDT" order, the counts stored in
// backtests, the closing lines.
void finish_check(OrderList& orderlist, const QZPair& btcpair, bool btc_flagged, double curbtcprice,
                  double dustlimit_usdt, const CheckMode& mode, BuySellTally& tally, int dbg_module);

}  // namespace qz::stoploss_internal
