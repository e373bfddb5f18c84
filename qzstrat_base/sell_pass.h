// The ends of a sell pass that the strategies share: the sale of one coin
// (its order, the BTC it brings, its sell reason and the buy/sell tally) and
// the settlement of the BTC the sales brought, with the BTC already held.
//
//   const qz::SellVoice voice{[] { return mylib::logger(); }, mylib::dbg_module, dbg_module};
//   const qz::LastPrices now =
//       qz::sell_coin(onepair, name, amount, "sell_bull", orderlist, info_buysell, btc_got, voice);
//   ... the strategy's own sale line from `now` ...
//   const qz::BtcSettlement rule{dustlimit_usdt, trend_sell, /*trend_on_sale_line=*/false,
//                                [&] { return btc_trend(); }};
//   return qz::settle_btc(btcpair, btc_got, balance_usdt, orderlist, rule, voice);
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <spdlog/logger.h>

#include "qzhelper/debuglevel.h"
#include "qzhelper/tradeorder.h"
#include "qzpairs/qzpair.h"
#include "qzstrat_base/strategy_types.h"

namespace qz {

// Who speaks for a pass: the library's log channel and debug level (the
// level the order merge prints its details by) and the strategy object's own
// level for the console lines.
struct SellVoice {
  std::shared_ptr<spdlog::logger> (*logger)();
  const DebugLevel& lib_debug;
  int dbg_module;
};

// Sells all `amount_coin` of `onepair` (listed as `name_coin`) at its newest BTC price: merges the
// order into `orderlist`, adds the BTC it brings to `btc_got`, records
// `s_sellinfo` as the pair's sell reason and counts "<buy reason>,<sell
// reason>" in `info_buysell`. Prints and logs nothing of its own; returns the
// prices sold at, for the strategy's sale line.
LastPrices sell_coin(QZPair& onepair, const std::string& name_coin, double amount_coin,
                     const std::string& s_sellinfo, OrderList& orderlist, BuySellCounts& info_buysell,
                     double& btc_got, const SellVoice& voice);

struct BtcSettlement {
  double dustlimit_usdt = 0.0;
  // BTC is sold when its trend is at or below this, kept otherwise.
  double trend_sell = 0.0;
  // The sale line starts with "[tr=<BTC's trend>] ".
  bool trend_on_sale_line = false;
  // BTC's trend; asked for only when there is BTC to settle.
  std::function<double()> trend_btc;
};

// Settles the BTC after the coins: nothing when neither the sales brought any
// nor any is held. Otherwise, with BTC's trend at or below `trend_sell`, all
// of it (got and held) is sold for USDT at a valid newest price whose value
// lies above the dust limit, and the USDT balance grows by the sale; else the
// BTC got is kept beside the BTC held. Returns the USDT balance.
double settle_btc(QZPair& btcpair, double btc_got, double balance_usdt, OrderList& orderlist,
                  const BtcSettlement& rule, const SellVoice& voice);

}  // namespace qz
