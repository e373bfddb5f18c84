/*
 * Carries out the steps of a stop-loss check around the caller's own loop over the pairs. Results
 * travel through reference parameters: a stop from stop_price can be overwritten, with its sale
 * reason, by buy_range_and_take_profit, and sell_coin adds to the order list and the tally.
 * finish_check reads that same list to decide on the closing BTC order, so it has to run after the
 * last coin.
 */
#include "qzstrat_base/internal/stoploss_util.h"

#include <cmath>
#include <stdexcept>

#include "qzhelper/console.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/localtime.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzstrat_base/price_view.h"
#include "qzstrat_base/settings_access.h"

namespace qz::stoploss_internal {

std::string local_stamp(std::int64_t epoch) { return format_localtime(epoch, "%Y%m%d_%H:%M:%S"); }

PairList btc_first(const PairList& ownedpairs, QZPair*& btcpair) {
  PairList newlist;
  newlist.reserve(ownedpairs.size());
  btcpair = nullptr;
  for (QZPair* p : ownedpairs) {
    if (p->getpairname() == "BTC/USDT") {
      btcpair = p;
      // ETH, BTC, XRP becomes BTC, ETH, XRP. The caller's list stays as it is; the new one holds
      // the same pointers.
      newlist.insert(newlist.begin(), p);
    } else {
      newlist.push_back(p);
    }
  }
  // A normal return therefore guarantees a `btcpair` that is not null, which finish_check needs
  // for its reference.
  if (btcpair == nullptr) {
    print("\nInternal error - didn't get BTC/USDT in the list 'ownedpairs'\n");
    throw ExitRequest{1};
  }
  return newlist;
}

spdlog::logger& base_log() {
  // The static pointer shares ownership of the channel, so the returned reference stays valid
  // between calls. C++ runs this initialisation once, even when parallel runs arrive together.
  static const std::shared_ptr<spdlog::logger> channel = logger("qzstrat_base");
  return *channel;
}

void log_unpriced(const std::string& coin_name, const std::string& what) {
  // The level is tested first so that a silent log costs no string building.
  if (base_log().should_log(spdlog::level::info))
    base_log().info("strat_checkstoploss: " + strip_control(coin_name) + " " + what);
}

// Order, sell information and count are written together so that they agree. The order also makes
// the list non-empty, which alone is enough for finish_check to sell BTC too.
void sell_coin(const CoinSale& s, int dbg_module, std::ostream* logfile, OrderList& orderlist,
               BuySellTally& tally) {
  const std::string coin_name = s.pair->getpairname();
  orderlist.emplace_back(coin_name, "sell", 0.0, s.price_coin_usdt, -1, TradeOrder::IMMEDIATELY);
  if (logfile != nullptr && dbg_module >= 4)
    *logfile << pyfmt("- sl'ing {}: ATH {}, SL {} (ATR {}, sl {}), price {}\n", coin_name, s.coinath,
                      s.price_coin_sl, s.coin_atr, s.sl_coinloss, s.price_coin_usdt);
  s.pair->setsellinfo(s.s_sellinfo);
  const std::string s_buyinfo = s.pair->getbuysellinfo().first;
  tally.count(s_buyinfo + "," + s.s_sellinfo);
}

bool switched_on(int dbg_module, const StratConfig& config, const SwitchSetting& sl_usage) {
  if (dbg_module >= 4) print("\nDBG  strat_checkstoploss: startup");
  base_log().info("strat_checkstoploss: startup");
  if (sl_usage.yes()) return true;
  // A missing key is an error, any other value switches the check off.
  sl_usage.require(config, kStopLossCheck);
  return false;
}

std::int64_t check_time(const PairList& ownedpairs, int dbg_module, std::string& mydate) {
  // front() on an empty vector is undefined behaviour, so the empty list is turned into an error
  // before it.
  if (ownedpairs.empty()) throw std::out_of_range("strat_checkstoploss: the list 'ownedpairs' is empty");
  const std::int64_t nowtime = ownedpairs.front()->getlastprices().time;
  // The local time only shows in debug lines (level 2 and above).
  if (dbg_module >= 2) {
    // Below level 2 `mydate` keeps whatever the caller put in it.
    mydate = local_stamp(nowtime);
    print(pyfmt("\n{} - check stoploss", mydate));
  }
  return nowtime;
}

PairNow pair_now(const QZPair& pair, double dustlimit_usdt) {
  PairNow now;
  now.coin_name = pair.getpairname();
  const std::optional<double> newest = PriceView(pair).newest();
  now.priced = newest.has_value();
  now.price_coin_usdt = newest.value_or(0.0);
  const double coin_amount = pair.getamount();
  now.is_btc = now.coin_name == "BTC/USDT";
  // The limit itself counts as dust: 0.5 coins at 20 are worth 10 and are skipped at a limit of
  // 10. An unpriced coin has value 0 and is skipped at any limit from 0 up. BTC is never skipped,
  // so its price of 0.0 can reach the caller, who has to look at `priced`.
  now.skip = coin_amount * now.price_coin_usdt <= dustlimit_usdt && !now.is_btc;
  return now;
}

double stop_price(bool flag_useatr, double coinath, double coin_atr, double distance) {
  // The distance is added, so it must be negative to put the stop below the high. With a high of
  // 100, -0.05 gives 95 in percent mode; in ATR mode a move of 2 and a distance of -5 give 90.
  return flag_useatr ? coinath + coin_atr * distance : coinath * (1 + distance);
}

void print_stop(int dbg_module, const std::string& mydate, const std::string& coin_name,
                double price_coin_usdt, double price_coin_sl, double sl_coinloss, double coinath) {
  if (dbg_module >= 6 || (dbg_module >= 4 && price_coin_usdt < price_coin_sl))
    print(
        pyfmt("\nDBG  {0:s} - coin {1:10s}:\n- price {2:7.5f} below price_sl {3:7.5f} (sl limit {4:5.2f}, "
              "ath {5:7.5f})",
              mydate, coin_name, price_coin_usdt, price_coin_sl, sl_coinloss, coinath));
}

std::int64_t buy_range_and_take_profit(QZPair& pair, const std::string& coin_name, std::int64_t range_cur,
                                       double price_coin_usdt, double sl_side_tp, std::ostream* logfile,
                                       double& price_coin_sl, std::string& s_sellinfo) {
  const std::int64_t coin_range = pair.getbuyrange();
  if (logfile != nullptr)
    *logfile << pyfmt("- {0:10s}: market range {1:d}, coin range {2:d}\n", coin_name, range_cur, coin_range);
  // Both ranges must be 0 or lower; a coin bought in a positive range, or a market now in one,
  // leaves stop and reason untouched.
  if (coin_range <= 0 && range_cur <= 0) {
    const double buyprice = pair.getbuyprice();
    if (logfile != nullptr)
      *logfile << pyfmt("- {0:10s}: buyprice {1:f}, coinprice {2:f}, sl {3:f}\n", " ", buyprice,
                        price_coin_usdt, price_coin_sl);
    // The test for a positive buy price also guards the division. With `sl_side_tp` at 10 the
    // ratio must reach 1.1: bought at 2, a price of 2.3 gives 1.15 and takes the profit.
    if (buyprice > 0.0 && price_coin_usdt / buyprice >= sl_side_tp / 100.0 + 1.0) {
      // A stop 0.1 % above the price makes a "price below stop" test true, so a gain goes through
      // the same path as a loss: 2.3 gets a stop of 2.3023. It replaces the stop passed in, which
      // must be computed before this call.
      price_coin_sl = 1.001 * price_coin_usdt;
      s_sellinfo = "sell_side_tp";
    }
  }
  return coin_range;
}

void finish_check(OrderList& orderlist, const QZPair& btcpair, bool btc_flagged, double curbtcprice,
                  double dustlimit_usdt, const CheckMode& mode, BuySellTally& tally, int dbg_module) {
  // After any coin sale BTC goes too (at the ticker unless it flagged itself);
  // on its own signals only when the holding is worth more than dust.
  if (!orderlist.empty() || (btc_flagged && btcpair.getamount() * curbtcprice > dustlimit_usdt))
    orderlist.emplace_back("BTC/USDT", "sell", 0.0, curbtcprice, -1, TradeOrder::IMMEDIATELY);
  // The counts gathered by sell_coin are stored once per check, after its last sale; the BTC order
  // added above is not counted here.
  if (mode.backtest) tally.store();
  // Built only when the log keeps it: a backtest without protocols logs nothing.
  if (base_log().should_log(spdlog::level::info))
    base_log().info(pyfmt("strat_checkstoploss: finished with {} orders", orderlist.size()));
  if (dbg_module >= 4) {
    print(pyfmt("DBG  strat_checkstoploss: order queue has {} entries", orderlist.size()));
    print("DBG  strat_checkstoploss: finished");
  }
}

}  // namespace qz::stoploss_internal
