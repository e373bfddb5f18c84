// The earlier simulated execution: the BTC buy price is the weighted average
// of the BTC bought with USDT, and the pairs are updated fill by fill.
#include "qzbacktest/run/internal/order_steps.h"
#include "qzbacktest/run/simulated_orders.h"
#include "qzhelper/pyformat.h"

namespace qz::backtest {

namespace {

using internal::Fill;

// A gain of exactly 0.0 counts as a win. A loss arrives negative and is subtracted, so `sum_loss`
// grows: a gain of -40 adds 40.
void book_sale_old(double gain_usdt, TradeStats& stats) {
  if (gain_usdt >= 0.0) {
    stats.sum_win += gain_usdt;
    stats.no_wintrades += 1;
  } else {
    stats.sum_loss -= gain_usdt;
  }
  stats.no_alltrades += 1;
}

}  // namespace

// Each order reads the pairs as the one before left them, and `balance_usdt` serves as the running
// free balance. An empty list returns it unchanged.
OrderResults executeOrders_old(double balance_usdt, PairDict& pairsdict, const OrderList& tradeorders,
                               RunState& run) {
  OrderResults out;
  TradeStats& stats = run.stats;

  for (const TradeOrder& order : tradeorders) {
    internal::OrderView o = internal::read_order(order, pairsdict);
    QZPair& onepair = *o.onepair;
    QZPair& btcpair = *o.btcpair;

    // An order that cannot be filled gives no `p`; its reason is already in `s_results`, and
    // neither holdings nor counters move.
    if (const auto p = internal::prepare_fill(o, run, balance_usdt, out.s_results)) {
      const double btcprice = o.btcprice_usdt;
      const double price_btc = o.coinprice_btc;
      const double price_usdt = o.coinprice_usdt;
      const double neworderamount = p->neworderamount;
      if (p->fill == Fill::kBuyBtc) {
        // The full ordered amount is paid for, but only `neworderamount`, what the fee leaves, is
        // credited below.
        balance_usdt = balance_usdt - o.orderamount * btcprice;
        // Taken before the amount changes, since the old cost is amount times buy price. With 1
        // BTC at 4000, buying 1 more at 6000 with a 0.001 fee gives (4000 + 6000) / 1.999, about
        // 5002.50, so the fee raises the average.
        const double oldbtccosts = btcpair.getamount() * btcpair.getbuyprice();
        btcpair.setamount(btcpair.getamount() + neworderamount);
        const double newamount = btcpair.getamount();
        btcpair.setbuyprice(newamount == 0.0 ? 0.0 : (oldbtccosts + o.orderamount * btcprice) / newamount);
        out.s_results.push_back(pyfmt("bought {0:6.4f} of planned amount of {1:6.4f} {2:s} for {3:9.7f}",
                                      neworderamount, o.orderamount, o.pairname, o.orderamount * btcprice));
        o.orderprice = btcprice;
      } else if (p->fill == Fill::kBuyCoin) {
        // Only the amount falls; the BTC buy price stays, so the remaining BTC keeps its average
        // cost.
        btcpair.setamount(internal::drop_dust(btcpair.getamount() - o.orderamount * price_btc,
                                              btcpair.getamount(), o.orderamount * price_btc));
        onepair.setamount(onepair.getamount() + neworderamount);
        // Replaces the buy price for the whole coin holding rather than averaging it with the
        // earlier one.
        onepair.setbuyprice(price_usdt);
        out.s_results.push_back(pyfmt(
            "bought {0:6.4f} of planned amount of {1:6.4f} {2:s} for {3:9.7f} (${4:6.2f})", neworderamount,
            o.orderamount, o.pairname, o.orderamount * price_btc, o.orderamount * price_usdt));
        o.orderprice = price_btc;
      } else if (p->fill == Fill::kSellBtc) {
        balance_usdt = balance_usdt + neworderamount * btcprice;
        // Proceeds and cost both use the amount after the fee: 0.4995 * (6000 - 5002.50) is about
        // 498.25.
        const double gain_usdt = neworderamount * (btcprice - btcpair.getbuyprice());
        book_sale_old(gain_usdt, stats);
        // The buy price outlives a full sale, but an amount of 0 makes the old cost 0 at the next
        // USDT buy.
        btcpair.setamount(
            internal::drop_dust(btcpair.getamount() - o.orderamount, btcpair.getamount(), o.orderamount));
        out.s_results.push_back(
            pyfmt("sold {0:6.4f} of planned amount of {1:6.4f} {2:s} for {3:9.7f} - gain ${4:4.2f}",
                  neworderamount, o.orderamount, o.pairname, o.orderamount * btcprice, gain_usdt));
        o.orderprice = btcprice;
      } else {
        const double gain_usdt = neworderamount * (price_usdt - onepair.getbuyprice());
        book_sale_old(gain_usdt, stats);
        onepair.setamount(
            internal::drop_dust(onepair.getamount() - o.orderamount, onepair.getamount(), o.orderamount));
        // BTC received for coins takes on the existing average; its own price never enters it.
        btcpair.setamount(btcpair.getamount() + neworderamount * price_btc);
        out.s_results.push_back(pyfmt(
            "sold {0:6.4f} of planned amount of {1:6.4f} {2:s} for {3:9.7f} (${4:6.2f}) - gain ${5:4.2f}",
            neworderamount, o.orderamount, o.pairname, o.orderamount * price_btc, o.orderamount * price_usdt,
            gain_usdt));
        o.orderprice = price_btc;
      }
    }
    // Reached by unfilled orders too; only a fill sets `orderprice` to the price traded at.
    internal::print_order_line("done", o);
  }
  out.balance_usdt = balance_usdt;
  return out;
}

}  // namespace qz::backtest
