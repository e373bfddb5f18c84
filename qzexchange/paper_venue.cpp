// Paper trading as the executor's venue: the pairs' amounts are what the
// account holds, an order that passed the book walk is booked in full at
// once at the walk's price, and its result line tells what the holdings moved.
#include "qzexchange/internal/order_lines.h"
#include "qzexchange/internal/venue.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"

namespace qz {

bool QZExchange::PaperVenue::open_run(Run& run) {
  run.balance_btc = run.btcpair->getamount();
  return true;
}

double QZExchange::PaperVenue::free_coins(const Run& /*run*/, const Order& o) const {
  return o.onepair->getamount();
}

bool QZExchange::PaperVenue::place(Run& run, Order& o, double newprice) {
  // A buy books what the balance pays for: the capped, re-sized amount.
  const double amount = o.oneorder->orderamount;
  TrackedOrder& p = o.placement;
  p.pairname = o.pairname;
  p.side = o.side.value_or(Side::buy);
  p.state = OrderState::filled;
  p.amount = amount;
  p.filled = amount;
  p.price = newprice;
  o.orderprice = newprice;
  // Booked in full at the walk's price: the coin, and what paid for it or
  // what it paid.
  const double sign = p.side == Side::buy ? 1.0 : -1.0;
  run.book_fill(*o.onepair, o.quote, p.side, amount, newprice);
  QZPair& btcpair = *run.btcpair;
  if (o.is_coin) btcpair.setamount(btcpair.getamount() - sign * amount * newprice);
  if (o.is_btc) run.balance_usdt = run.balance_usdt - sign * amount * newprice;
  logger("qzexchange")
      ->info(pyfmt("{4:s} {0:f} {1:s} for price {2:f} - sum {3:f} btc", amount, o.pairname, newprice,
                   amount * newprice, o.side == Side::buy ? "BOUGHT" : "SOLD"));
  return true;
}

bool QZExchange::PaperVenue::after_order(Run& run, Order& o) {
  run.balance_btc = run.btcpair->getamount();
  if (o.is_btc) o.balance_coin = run.balance_btc;
  if (o.is_coin) o.balance_coin = o.onepair->getamount();
  return true;
}

std::string QZExchange::PaperVenue::result_line(const Run& run, const Order& o) const {
  const bool buy = o.side == Side::buy;
  if (!buy && o.side != Side::sell) return "";
  const double diff = buy ? o.balance_coin - o.balance_coin_old : o.balance_coin_old - o.balance_coin;
  const TrackedOrder& p = o.placement;
  if (diff == 0.0 && p.amount == 0.0) {
    return internal::not_done_line(o.ordertype, o.pairname, o.book_short, o.walk.spread > run.maxspread,
                                   p.fate_is_unknown());
  }
  const double value = diff * o.walk.newprice;
  const std::string amounts =
      pyfmt("{0:6.4f} of planned amount of {1:6.4f} {2:s}", diff, p.amount, o.pairname);
  std::string sum;
  if (o.quote == "BTC") {
    sum = pyfmt("{0:9.7f} btc", value);
  } else if (o.quote == "USDT" || !buy) {
    sum = pyfmt("${0:9.7f}", value);
  } else {
    sum = pyfmt("{0:9.7f}", value);
  }
  return pyfmt("<b>{0:s}</b> {1:s} for {2:s}", buy ? "bought" : "sold", amounts, sum);
}

}  // namespace qz
