/*
 * Turns a simulated order into a fill that is ready to be made, or into a line saying why there is
 * none. read_order takes a snapshot of the order and its two pairs, and prepare_fill then checks
 * prices, completes amount and costs, and caps the amount. The order of these steps matters
 * because the later ones divide by prices the first has checked. The steps work on the OrderView
 * alone: balances and holdings are not changed here.
 */
#include "qzbacktest/run/internal/order_steps.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "qzhelper/console.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz::backtest::internal {

// The reference points into the map, and read_order keeps it as a pointer, so the pair must stay
// in place while an OrderView is in use.
QZPair& pair_at(PairDict& pairsdict, const std::string& name) {
  auto it = pairsdict.find(name);
  if (it == pairsdict.end()) {
    throw std::out_of_range("simulated order: no pair '" + strip_control(name) + "' in the pair map");
  }
  return it.value();
}

double drop_dust(double rest, double before, double moved) {
  constexpr double kRounding = 8.0 * std::numeric_limits<double>::epsilon();
  // With before = 1.0 and a smaller moved the limit is about 1.8e-15: a rest of -2e-16 becomes
  // 0.0, a rest of 1e-9 is kept. A NaN rest fails the comparison and is returned as it is.
  return std::fabs(rest) <= kRounding * std::max(std::fabs(before), std::fabs(moved)) ? 0.0 : rest;
}

void print_order_line(const char* label, const OrderView& o) {
  if (dbg_module < 2) return;
  print(pyfmt(std::string("DBG  ") + label + " order '{}': {} {} with price {}, whole costs {}", o.ordertype,
              o.orderamount, o.pairname, o.orderprice, o.ordercosts));
}

OrderView read_order(const TradeOrder& order, PairDict& pairsdict) {
  OrderView o;
  o.pairname = order.orderpairname;
  o.ordertype = order.ordertype;
  o.side = order.side();
  o.orderamount = order.orderamount;
  o.orderprice = order.orderprice;
  o.ordercosts = order.ordercosts;
  // For a "BTC/USDT" order both pointers lead to the same pair. Amounts and prices below are
  // copies, so they do not follow a later change of the pair.
  o.btcpair = &pair_at(pairsdict, kBtcPair);
  o.onepair = &pair_at(pairsdict, o.pairname);
  o.coinamount = o.onepair->getamount();
  const LastPrices coin = o.onepair->getlastprices();
  o.coinprice_btc = coin.price_btc;
  o.coinprice_usdt = coin.price_usdt;
  o.btcamount = o.btcpair->getamount();
  o.btcprice_usdt = o.btcpair->getlastprices().price_usdt;
  if (dbg_module >= 2) {
    print(pyfmt("\nDBG  {} with amount {}, btc amount {}", o.pairname, o.coinamount, o.btcamount));
    print_order_line("got ", o);
  }
  return o;
}

std::optional<std::string> refuse_pair_or_price(const OrderView& o, const RunState& run) {
  if (!run.data().is_tradeable(o.pairname)) {
    return pyfmt("not filled: {} {} - the pair is out of trading (its price data was rejected)", o.ordertype,
                 o.pairname);
  }
  // NaN fails these tests too.
  if (!(o.btcprice_usdt > 0.0)) {
    return pyfmt("not filled: {} {} - BTC price {} is not positive", o.ordertype, o.pairname,
                 o.btcprice_usdt);
  }
  // A BTC order skips this test because complete_amounts and plan_fill price it with
  // btcprice_usdt, checked above for both kinds of order.
  if (!o.is_btc() && !(o.coinprice_btc > 0.0 && o.coinprice_usdt > 0.0)) {
    return pyfmt("not filled: {} {} - price {} ({} USDT) is not positive", o.ordertype, o.pairname,
                 o.coinprice_btc, o.coinprice_usdt);
  }
  // An infinite price would turn balances into inf and the statistics into NaN.
  if (std::isinf(o.btcprice_usdt)) {
    return pyfmt("not filled: {} {} - BTC price {} is not finite", o.ordertype, o.pairname, o.btcprice_usdt);
  }
  if (!o.is_btc() && (std::isinf(o.coinprice_btc) || std::isinf(o.coinprice_usdt))) {
    return pyfmt("not filled: {} {} - price {} ({} USDT) is not finite", o.ordertype, o.pairname,
                 o.coinprice_btc, o.coinprice_usdt);
  }
  return std::nullopt;
}

void complete_amounts(OrderView& o) {
  // Must come before the costs are worked out, so that a sell without an amount gets the costs of
  // the whole holding.
  if (o.side == Side::sell && o.orderamount <= 0) o.orderamount = o.coinamount;
  const double price = o.is_btc() ? o.btcprice_usdt : o.coinprice_btc;
  // An amount without costs gives the costs, and costs without an amount give the amount: costs of
  // 0.1 at price 0.02 make 5 coins. When both are given, neither is changed. When both are missing
  // on a buy, both stay 0 and plan_fill decides.
  if (o.ordercosts <= 0) {
    o.ordercosts = o.orderamount * price;
  } else if (o.orderamount <= 0) {
    o.orderamount = o.ordercosts / price;
  }
  print_order_line("    ", o);
}

PlannedFill plan_fill(OrderView& o, double balance_usdt, double fees, double spread) {
  PlannedFill p;
  if (!o.side) return p;
  const bool buy = o.side == Side::buy;
  if (buy && o.is_btc()) {
    p.fill = Fill::kBuyBtc;
    // Still no amount here means the order named neither amount nor costs: the whole free balance
    // is spent. The same cap applies to an order too large, so 500 USDT at 6000 buys at most
    // 0.0833 BTC.
    if (o.orderamount <= 0 || o.orderamount * o.btcprice_usdt > balance_usdt) {
      o.orderamount = balance_usdt / o.btcprice_usdt;
    }
  } else if (buy) {
    p.fill = Fill::kBuyCoin;
    // Unlike a BTC buy, a coin buy without amount and costs does not spend everything: the costs
    // are not positive either, so the quotient is refused below.
    if (o.orderamount <= 0) {
      o.orderamount = o.ordercosts / o.coinprice_btc;
    } else if (o.orderamount * o.coinprice_btc > o.btcamount) {
      // Coins are paid from the BTC held: 0.1 BTC at price 0.02 allows at most 5. The cap changes
      // orderamount alone; ordercosts keeps its earlier value.
      o.orderamount = o.btcamount / o.coinprice_btc;
    }
  } else if (o.is_btc()) {
    p.fill = Fill::kSellBtc;
    if (o.orderamount > o.btcamount) o.orderamount = o.btcamount;
  } else {
    p.fill = Fill::kSellCoin;
    if (o.orderamount > o.coinamount) o.orderamount = o.coinamount;
  }
  // With fees 0.001 and spread 0.002, an amount of 10 leaves 9.97 for a coin and 9.99 for BTC. For
  // a sell the result is still counted in units of the thing sold.
  p.neworderamount = (o.is_btc() ? 1.0 - fees : 1.0 - fees - spread) * o.orderamount;
  // A negative amount would create holdings from nothing; NaN fails too.
  if (!(o.orderamount > 0.0) || !(p.neworderamount > 0.0)) {
    p.refused =
        pyfmt("not filled: {} {} - amount {} is not positive", o.ordertype, o.pairname, o.orderamount);
  }
  return p;
}

std::optional<PlannedFill> prepare_fill(OrderView& o, const RunState& run, double balance_usdt,
                                        std::vector<std::string>& lines) {
  // Has to run first, since complete_amounts and plan_fill divide by these prices. A type other
  // than "buy" and "sell" ends without a line even when its pair or price is refused.
  if (auto refused = refuse_pair_or_price(o, run)) {
    if (o.is_fill()) lines.push_back(*refused);
    return std::nullopt;
  }
  complete_amounts(o);
  PlannedFill p = plan_fill(o, balance_usdt, run.fees(), run.spread());
  if (p.refused) {
    lines.push_back(*p.refused);
    return std::nullopt;
  }
  if (p.fill == Fill::kNone) return std::nullopt;
  // The caller finds the completed and capped amount in o, which was changed in place.
  return p;
}

}  // namespace qz::backtest::internal
