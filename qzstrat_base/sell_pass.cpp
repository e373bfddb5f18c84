/*
 * Sells coins for BTC, then decides whether that BTC goes on to USDT. Each sell_coin call appends
 * an order and adds its proceeds to the caller's btc_got, so settle_btc belongs after the last
 * coin sale. A BTC trend at or below the limit permits a sale, which raises the returned USDT
 * balance; a higher one books the proceeds onto the BTC pair.
 */
#include "qzstrat_base/sell_pass.h"

#include "qzhelper/console.h"
#include "qzhelper/pyformat.h"
#include "qzstrat_base/orderlist_merge.h"
#include "qzstrat_base/progress_line.h"

namespace qz {

LastPrices sell_coin(QZPair& onepair, const std::string& name_coin, double amount_coin,
                     const std::string& s_sellinfo, OrderList& orderlist, BuySellCounts& info_buysell,
                     double& btc_got, const SellVoice& voice) {
  const LastPrices now = onepair.getlastprices();
  qz_addorder(orderlist, TradeOrder(name_coin, "sell", amount_coin, now.price_btc, -1.0, TradeOrder::NOTHING),
              voice.lib_debug);
  btc_got = btc_got + amount_coin * now.price_btc;
  onepair.setsellinfo(s_sellinfo);
  const std::string s_buyinfo = onepair.getbuysellinfo().first;
  info_buysell[s_buyinfo + "," + s_sellinfo] += 1;
  return now;
}

double settle_btc(QZPair& btcpair, double btc_got, double balance_usdt, OrderList& orderlist,
                  const BtcSettlement& rule, const SellVoice& voice) {
  // With no proceeds and no holding it returns before the trend is asked for.
  if (!(btc_got > 0.0) && !(btcpair.getamount() > 0.0)) return balance_usdt;

  const double trend_btc = rule.trend_btc();
  if (trend_btc <= rule.trend_sell) {
    const std::string name_coin = btcpair.getpairname();
    const double price_coin_usdt = btcpair.getlastprices().price_usdt;
    // From here btc_got, a copy of the caller's total, also includes the held BTC: 0.01 gained
    // plus 0.02 held at 50000 is tested and sold as 1500 usdt.
    btc_got = btc_got + btcpair.getamount();
    // Without a valid BTC price there is nothing to value the sale with: the
    // BTC stays as it is, as it does at the dust limit.
    if (price_coin_usdt > 0.0 && btc_got * price_coin_usdt > rule.dustlimit_usdt) {
      qz_addorder(orderlist,
                  TradeOrder(name_coin, "sell", btc_got, price_coin_usdt, -1.0, TradeOrder::NOTHING),
                  voice.lib_debug);
      // The order above already covers the holding, so leaving the amount would let a later call
      // sell it again.
      btcpair.setamount(0.0);
      balance_usdt = balance_usdt + btc_got * price_coin_usdt;
      const std::string tag = rule.trend_on_sale_line ? pyfmt("[tr={0:4.2f}] ", trend_btc) : std::string();
      const std::string line =
          "- " + tag +
          pyfmt("[got btc] selling {0:7.5f} {1:s} (price {2:8.2f} usdt) at {3:6.2f} usdt", btc_got, name_coin,
                price_coin_usdt, btc_got * price_coin_usdt);
      if (voice.dbg_module >= 1) print("\n" + line + "\n");
      voice.logger()->info(line);
    } else if (voice.dbg_module >= 6) {
      print(pyfmt("DBG  don't sell btc: btc amount {0:8.2} below dustlevel", btc_got));
    }
  } else {
    // Most checks keep the BTC.
    print_and_log(
        voice.dbg_module, *voice.logger(),
        [&] { return pyfmt("- keeping {0:7.5f} btc because of btc_trend {1:5.2f}", btc_got, trend_btc); }, "",
        "\n");
    // Only the new proceeds are added, since btc_got has not been merged with the holding on this
    // branch.
    btcpair.setamount(btcpair.getamount() + btc_got);
  }
  return balance_usdt;
}

}  // namespace qz
