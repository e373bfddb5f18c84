// Pieces the two stop-loss checks share: settings reads, the check's time
// text, the pair order with "BTC/USDT" first, the average price move, the
// sale bookkeeping and the closing BTC order.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "qzhelper/tradeorder.h"
#include "qzpairs/qzpair.h"
#include "qzstrat_base/strategy.h"

namespace qz::stoploss_internal {

// The value of a required setting; std::out_of_range naming the key when absent.
const Value& setting(const StratConfig& config, const char* key);
double setting_float(const StratConfig& config, const char* key);
std::int64_t setting_int(const StratConfig& config, const char* key);
// True when the key exists and holds exactly the text "yes".
bool setting_is_yes(const StratConfig& config, const char* key);

// Epoch seconds as local time "%Y%m%d_%H:%M:%S".
std::string local_stamp(std::int64_t epoch);

// The pairs with "BTC/USDT" moved to the front (the others keep their order).
// Without "BTC/USDT": prints the internal-error text and throws ExitRequest{1}.
PairList btc_first(const PairList& ownedpairs, QZPair*& btcpair);

// Mean absolute change of the USDT price (column 2) over the n steps between
// the n + 1 given rows, summed oldest first.
double usdt_atr(const CandleWindow& rows, std::int64_t n);

// The strategy's "buysell" counts: the map in the info store when it holds one
// (counted in place), else a map of the check's own. Reading it leaves the
// store holding "buysell" (with no value when it had none).
class BuySellTally {
 public:
  explicit BuySellTally(TradeAbstractStrategy& strat);
  void count(const std::string& key);
  // Stores the counts under "buysell" (backtests only).
  void store();

 private:
  TradeAbstractStrategy& strat_;
  BuySellCounts own_;
  BuySellCounts* counts_;
};

// A coin's sale: the immediate sell order, the protocol line at debug level 4,
// the pair's sell information and its count under "<buy info>,<sell info>".
struct CoinSale {
  QZPair* pair;
  double price_coin_usdt, coinath, price_coin_sl, coin_atr, sl_coinloss;
  std::string s_sellinfo;
};
void sell_coin(const CoinSale& sale, int dbg_module, std::ostream* logfile, OrderList& orderlist,
               BuySellTally& tally);

// The closing "BTC/USDT" order: after any coin sale, or when BTC asked for its
// own sale and its holding is worth more than the dust limit.
void add_btc_order(OrderList& orderlist, const QZPair& btcpair, bool btc_flagged, double curbtcprice,
                   double dustlimit_usdt);

// Startup and closing lines shared by both checks.
void log_startup(int dbg_module);
void log_finished(int dbg_module, std::size_t orders);

}  // namespace qz::stoploss_internal
