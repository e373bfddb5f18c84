// Paper trading as the executor's venue: the pairs' amounts are what the
// account holds, an order that passed the book walk is booked on the pairs
// and written in the journal filled in full at the walk's price (its one
// event), with the paper account it leaves, in one write; its result line
// tells what the holdings moved. The chat's paper orders go through the
// same venue.
#include "qzexchange/internal/execution_run.h"
#include "qzexchange/internal/failure.h"
#include "qzexchange/internal/order_lines.h"
#include "qzexchange/internal/venue.h"
#include "qzhelper/clock.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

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
  TrackedOrder p;
  p.pairname = o.pairname;
  p.type = o.type;
  p.side = o.side.value_or(Side::buy);
  p.origin = o.origin;
  p.amount = amount;
  p.price = newprice;
  p.sent_at = account_.clock().now();
  // Booked in full at the walk's price: the coin, and what paid for it or
  // what it paid.
  QZPair& btcpair = *run.btcpair;
  const double coin_before = o.onepair->getamount(), buyprice_before = o.onepair->getbuyprice();
  const double btc_before = btcpair.getamount(), usdt_before = run.balance_usdt;
  const double sign = p.side == Side::buy ? 1.0 : -1.0;
  run.book_fill(*o.onepair, o.quote, p.side, amount, newprice);
  if (o.is_coin) btcpair.setamount(btcpair.getamount() - sign * amount * newprice);
  if (o.is_btc) run.balance_usdt = run.balance_usdt - sign * amount * newprice;
  // Then written down, filled, with the account it leaves, as one write:
  // whenever a kill comes, the store's journal and paper account agree. Not
  // written, not booked. Its end is its result line (nothing to deliver
  // from the journal).
  const PaperHoldings holdings = account_.paper_holdings(*run.pairsdict, run.balance_usdt);
  try {
    o.placement = account_.journal_.begin(
        p, OrderEvent::paper_fill(amount, newprice),
        [](const TrackedOrder&) { return OrderReport::elsewhere(); }, &holdings);
  } catch (...) {
    o.onepair->setamount(coin_before);
    o.onepair->setbuyprice(buyprice_before);
    btcpair.setamount(btc_before);
    run.balance_usdt = usdt_before;
    throw;
  }
  o.orderprice = newprice;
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

PaperHoldings QZExchange::paper_holdings(const ExchangePairs& pairs, double balance_usdt) const {
  PaperHoldings held{{"USDT", balance_usdt}};
  for (auto it = pairs.begin(); it != pairs.end(); ++it) {
    if (it->second.getamount() > 0.0) held.emplace_back(it->first, it->second.getamount());
  }
  held.insert(held.end(), paper_untraded_.begin(), paper_untraded_.end());
  return held;
}

ChatPlacement QZExchange::place_paper_order(ExchangePairs& pairs, double& balance_usdt,
                                            const std::string& pairname, const std::string& type, Side side,
                                            double amount, double price) {
  if (!papermode_) throw std::logic_error("place_paper_order: the account trades for real");
  ChatPlacement out;
  out.order = chat_order(pairname, type, side, amount, price);
  auto refuse = [&](std::string why) {
    out.refusal = std::move(why);
    return out;
  };
  // As on the exchange: a market not trading takes no order.
  if (std::string why = chat_order_stopped(pairname, side); !why.empty()) {
    out.not_sent = std::move(why);
    return out;
  }
  auto pair = pairs.find(pairname);
  if (pair == pairs.end()) return refuse(pyfmt("the bot does not trade {}", strip_control(pairname)));
  // Priced as the strategy's paper orders are: by the walk of the book.
  TradeOrder order(pairname, side_text(side), amount, type == "limit" ? price : 0.0, -1.0,
                   TradeOrder::NOTHING);
  Order o;
  o.oneorder = &order;
  o.origin = Origin::chat;
  o.type = type;
  o.onepair = &pair.value();
  o.pairname = pairname;
  o.ordertype = side_text(side);
  o.side = out.order.side;
  o.base = base_of(pairname);
  o.quote = quote_of(pairname);
  o.is_btc = pairname == "BTC/USDT";
  o.is_coin = !o.is_btc && o.quote == "BTC";
  o.myorderbook = myexchange_->fetch_order_book(pairname, 50);
  if (const std::string fault = orderbook_fault(o.myorderbook, side); !fault.empty())
    return refuse("order book unusable: " + fault);
  o.walk = checkorderbook(o.myorderbook, order);
  if (!(o.walk.newprice > 0.0))
    return refuse(pyfmt("the order book holds only {} of {}", o.walk.amount, amount));
  // A limit the market has not reached stands on an exchange; on paper it
  // is not placed at all (a paper bot keeps no open orders).
  if (type == "limit") {
    const bool buy = out.order.side == Side::buy;
    const double best = buy ? o.myorderbook.asks[0][0] : o.myorderbook.bids[0][0];
    if (buy ? o.walk.newprice > price : o.walk.newprice < price) {
      return refuse(
          pyfmt("the market has not reached the limit {} (best {} {})", price, buy ? "ask" : "bid", best));
    }
  }
  Run run;
  run.pairsdict = &pairs;
  run.btcpair = &pairs.at("BTC/USDT");
  run.balance_usdt = balance_usdt;
  // The buy price is kept in USDT: BTC's price for a coin bought with BTC.
  try {
    const Ticker t = getoneticker("BTC/USDT");
    run.btcprice = (t.bid + t.ask) * 0.5;
  } catch (...) {
    run.btc_fault = "BTC/USDT: ticker not read - " + internal::current_failure().text();
  }
  // What the paper account can pay, or sell, as an exchange would refuse it.
  const double cost = amount * o.walk.newprice;
  if (out.order.side == Side::buy) {
    const double paying = o.quote == "USDT"  ? balance_usdt
                          : o.quote == "BTC" ? run.btcpair->getamount()
                                             : 0.0;
    if (cost > paying) {
      throw InsufficientFunds(pyfmt("paper account: {} {} needed, {} held", cost, o.quote, paying));
    }
  } else if (amount > o.onepair->getamount()) {
    throw InsufficientFunds(
        pyfmt("paper account: {} {} to sell, {} held", amount, o.base, o.onepair->getamount()));
  }
  venue_->place(run, o, o.walk.newprice);
  balance_usdt = run.balance_usdt;
  out.order = o.placement;
  return out;
}

}  // namespace qz
