#include "qzstrat_base/buy_funding.h"

#include <string>

#include "qzhelper/console.h"
#include "qzhelper/pyformat.h"
#include "qzstrat_base/orderlist_merge.h"
#include "qzstrat_base/progress_line.h"

namespace qz {

namespace {
constexpr const char* kBtcPair = "BTC/USDT";
}  // namespace

std::optional<double> buy_btc_price(const QZPair& btcpair, std::string_view who, int dbg_module,
                                    spdlog::logger& log) {
  const double price = btcpair.getlastprices().price_usdt;
  if (price > 0.0) return price;
  const std::string line = pyfmt(
      "{}: no buys in this check, the newest BTC/USDT price ({}) is missing or not positive", who, price);
  if (dbg_module >= 1) print(line);
  log.warn(line);
  return std::nullopt;
}

double add_btc_funding(OrderList& orderlist, const BtcFunding& f) {
  double balance_usdt = f.balance_usdt;
  const double held = f.btcpair.getamount();
  print_and_log(
      f.dbg_module, f.log,
      [&] {
        return pyfmt("- we need {0:7.5f} btc to do {1:d} buys (having {2:7.5f} btc already)", f.btc_needed,
                     f.no_coins_to_buy, held);
      },
      "\n");
  if (!(held < f.btc_needed)) return balance_usdt;

  // 0.5 % above the shortfall as a margin for fees and price moves, and at
  // least the dust limit, below which the exchange takes no order.
  double btcbuyamout = (f.btc_needed - held) * 1.005;
  const double btcprice_coin_usdt = f.btcpair.getlastprices().price_usdt;
  if (btcbuyamout * btcprice_coin_usdt < f.dustlimit_usdt)
    btcbuyamout = f.dustlimit_usdt / btcprice_coin_usdt;

  bool capped_buy = false;
  if (f.cap_at_free_usdt && btcbuyamout * btcprice_coin_usdt > balance_usdt) {
    // The margin and the dust raise can ask for more than is free; the
    // executor would refuse or shrink the order anyway, and the balance
    // handed back must not go below 0.
    const double capped = balance_usdt > 0.0 ? balance_usdt / btcprice_coin_usdt : 0.0;
    if (capped * btcprice_coin_usdt < f.dustlimit_usdt) {
      const std::string line = pyfmt(
          "- no BTC purchase: {0:7.5f} btc would cost {1:6.2f} usdt, the free {2:6.2f} usdt are below "
          "the dust limit {3:6.2f} usdt",
          btcbuyamout, btcbuyamout * btcprice_coin_usdt, balance_usdt, f.dustlimit_usdt);
      if (f.dbg_module >= 1) print(line);
      f.log.info(line);
      return balance_usdt;
    }
    const std::string line =
        pyfmt("- BTC purchase of {0:7.5f} btc ({1:6.2f} usdt) capped at the free {2:6.2f} usdt", btcbuyamout,
              btcbuyamout * btcprice_coin_usdt, balance_usdt);
    if (f.dbg_module >= 1) print(line);
    f.log.info(line);
    btcbuyamout = capped;
    capped_buy = true;
  }

  qz_addorder(orderlist,
              TradeOrder(kBtcPair, "buy", btcbuyamout, btcprice_coin_usdt, -1.0, TradeOrder::NOTHING),
              f.lib_dbg);
  // A capped purchase spends all that is free (price x amount may miss the
  // balance by a rounding step).
  balance_usdt = capped_buy ? 0.0 : balance_usdt - btcbuyamout * btcprice_coin_usdt;
  print_and_log(
      f.dbg_module, f.log,
      [&] {
        return pyfmt("- [tr={0:4.2f}] buying {1:7.5f} {2:s} (price {3:8.2} usdt) at {4:6.2f} usdt",
                     f.trend_btc, btcbuyamout, kBtcPair, btcprice_coin_usdt,
                     btcbuyamout * btcprice_coin_usdt);
      },
      "", "\n");
  return balance_usdt;
}

}  // namespace qz
