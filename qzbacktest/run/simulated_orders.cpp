#include "qzbacktest/run/simulated_orders.h"

#include <cmath>
#include <stdexcept>

#include "qzbacktest/run/internal/order_steps.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz::backtest {

namespace {

using internal::Fill;
using internal::OrderView;

CoinResult& result_of(CoinResults& coin_results, const std::string& pairname) {
  auto it = coin_results.find(pairname);
  if (it == coin_results.end()) {
    throw std::out_of_range("simulated order: no coin result for '" + strip_control(pairname) + "'");
  }
  return it.value();
}

// The statistics of one sale: a gain of exactly 0.0 counts as a win.
void book_sale(double gain_usdt, CoinResult& result, TradeStats& stats) {
  if (gain_usdt >= 0.0) {
    stats.sum_win += gain_usdt;
    stats.no_wintrades += 1;
    result.win += gain_usdt;
    result.total += gain_usdt;
  } else {
    stats.sum_loss -= gain_usdt;
    result.loss += gain_usdt;
    result.total += gain_usdt;
  }
  result.trades += 1;
  stats.no_alltrades += 1;
}

// The running BTC holding and its USDT cost basis through one call.
struct BtcBook {
  double amount = 0.0;
  double value = 0.0;

  // The average cost; 0.0 when nothing is held or nothing is left of the cost
  // basis, so the buy price is never negative or not a number.
  double average() const {
    if (!(amount > 0.0) || !(value > 0.0)) return 0.0;
    const double a = value / amount;
    return std::isfinite(a) ? a : 0.0;
  }

  // After `moved` BTC left the holding that held `before`: a rest within
  // rounding of zero is nothing, and its cost basis goes with it, so the next
  // buy starts a fresh one. BTC spent on coins leaves the basis at the current
  // price, which can take more than the whole basis: what is left then cost
  // nothing.
  void after_outflow(double before, double moved) {
    amount = internal::drop_dust(amount, before, moved);
    if (amount == 0.0 || value < 0.0) value = 0.0;
  }
};

}  // namespace

OrderResults executeOrders(double balance_usdt, PairDict& pairsdict, const OrderList& tradeorders,
                           CoinResults& coin_results, RunState& run) {
  OrderResults out;
  QZPair& btcpair = internal::pair_at(pairsdict, internal::kBtcPair);
  BtcBook btc{btcpair.getamount(), btcpair.getamount() * btcpair.getbuyprice()};
  const double fees = run.fees();
  const double spread = run.spread();
  TradeStats& stats = run.stats;

  for (const TradeOrder& order : tradeorders) {
    OrderView o = internal::read_order(order, pairsdict);
    QZPair& onepair = *o.onepair;

    if (const auto p = internal::prepare_fill(o, run, balance_usdt, out.s_results)) {
      const double btcprice = o.btcprice_usdt;
      const double price_btc = o.coinprice_btc;
      const double price_usdt = o.coinprice_usdt;
      const double neworderamount = p->neworderamount;
      if (p->fill == Fill::kBuyBtc) {
        balance_usdt -= o.orderamount * btcprice;
        stats.sum_loss += fees * o.orderamount * btcprice;
        btc.amount += neworderamount;
        btc.value += o.orderamount * btcprice;
        if (run.result_lines)
          out.s_results.push_back(pyfmt("bought {0:6.4f} of planned amount of {1:6.4f} {2:s} for ${3:5.3f}",
                                        neworderamount, o.orderamount, o.pairname, o.orderamount * btcprice));
        o.orderprice = btcprice;
      } else if (p->fill == Fill::kBuyCoin) {
        stats.sum_loss += (fees + spread) * o.orderamount * price_usdt;
        const double btc_before = btc.amount;
        btc.amount -= o.orderamount * price_btc;
        btc.value -= o.orderamount * price_btc * btcprice;
        btc.after_outflow(btc_before, o.orderamount * price_btc);
        onepair.setamount(o.coinamount + neworderamount);
        onepair.setbuyprice(price_usdt);
        if (run.result_lines)
          out.s_results.push_back(pyfmt(
              "bought {0:6.4f} of planned amount of {1:6.4f} {2:s} for {3:9.7f} (${4:6.3f})", neworderamount,
              o.orderamount, o.pairname, o.orderamount * price_btc, o.orderamount * price_usdt));
        o.orderprice = price_btc;
      } else if (p->fill == Fill::kSellBtc) {
        CoinResult& result = result_of(coin_results, o.pairname);
        balance_usdt += neworderamount * btcprice;
        const double average = btc.average();
        const double gain_usdt = neworderamount * btcprice - o.orderamount * average;
        book_sale(gain_usdt, result, stats);
        btc.value -= average * o.orderamount;
        const double btc_before = btc.amount;
        btc.amount -= o.orderamount;
        btc.after_outflow(btc_before, o.orderamount);
        if (run.result_lines)
          out.s_results.push_back(
              pyfmt("sold {0:6.4f} of planned amount of {1:6.4f} {2:s} for ${3:6.3f} - gain ${4:5.3f}",
                    neworderamount, o.orderamount, o.pairname, neworderamount * btcprice, gain_usdt));
        o.orderprice = btcprice;
      } else {
        CoinResult& result = result_of(coin_results, o.pairname);
        const double gain_usdt = neworderamount * price_usdt - o.orderamount * onepair.getbuyprice();
        book_sale(gain_usdt, result, stats);
        onepair.setamount(
            internal::drop_dust(onepair.getamount() - o.orderamount, onepair.getamount(), o.orderamount));
        btc.value += neworderamount * price_btc * btcprice;
        btc.amount += neworderamount * price_btc;
        if (run.result_lines)
          out.s_results.push_back(pyfmt(
              "sold {0:6.4f} of planned amount of {1:6.4f} {2:s} for {3:9.7f} (${4:6.2f}) - gain ${5:5.3f}",
              neworderamount, o.orderamount, o.pairname, neworderamount * price_btc,
              neworderamount * price_usdt, gain_usdt));
        o.orderprice = price_btc;
      }
    }

    // The BTC pair is written back after every order, so the next order
    // spends or sells what this one left.
    btcpair.setamount(btc.amount);
    btcpair.setbuyprice(btc.average());
    internal::print_order_line("done", o);
  }
  out.balance_usdt = balance_usdt;
  return out;
}

}  // namespace qz::backtest
