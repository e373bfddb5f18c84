// The real account as the executor's venue: balances read from the exchange
// (with tries), a stop-loss sale's way cleared of the bot's own open orders,
// limit orders sent after the exchange's limits are checked (the journal
// follows them until they end), the buy price set from what they filled, the
// holdings from the balances, and result lines from the exchange's own
// record.
#include "qzexchange/client/decimal.h"
#include "qzexchange/internal/failure.h"
#include "qzexchange/internal/order_lines.h"
#include "qzexchange/internal/venue.h"
#include "qzhelper/convert.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"

namespace qz {

namespace {

// The exchange limit an order breaks, as the report names it, or "". Amount
// and price are taken as the client will send them (rounded to step and tick).
std::string limit_breach(const Market& m, double amount, double price) {
  const std::string a = amount_on_step(amount, m.amount_step);
  const std::string p = price_on_tick(price, m.price_tick);
  if (!m.min_amount.empty() && compare_decimal(a, m.min_amount) < 0) {
    return pyfmt("amount {} is below the exchange's minimum {}", a, m.min_amount);
  }
  if (!m.max_amount.empty() && compare_decimal(a, m.max_amount) > 0) {
    return pyfmt("amount {} is above the exchange's maximum {}", a, m.max_amount);
  }
  if (!m.max_price.empty() && compare_decimal(p, m.max_price) > 0) {
    return pyfmt("price {} is above the exchange's maximum {}", p, m.max_price);
  }
  const double value = to_float(a) * to_float(p);
  if (!m.min_cost.empty() && value < to_float(m.min_cost)) {
    return pyfmt("order value {:.10g} is below the exchange's minimum {}", value, m.min_cost);
  }
  return "";
}

}  // namespace

bool QZExchange::read_balances_with_tries(Run& run) {
  // The tries' last failure is kept for the lines of the orders that cannot
  // be sent; the balances read last stay the run's (a stop-loss sale still
  // goes out on them).
  balance_error_.clear();
  std::optional<Balances> read;
  try {
    // After a stop nothing is read: the tries' waits would end at once.
    if (!stopped()) read = getbalances_with_tries("qzexchange:executeorders()");
  } catch (...) {
    if (!stopped()) throw;
  }
  if (!read && stopped()) balance_error_ = "not read: the bot was stopped";
  if (read && !read->empty()) {
    run.mybalances = std::move(*read);
    run.balances_error.clear();
    return true;
  }
  if (balance_error_.empty()) balance_error_ = "the exchange listed no balances";
  run.balances_error = balance_error_;
  return false;
}

void QZExchange::take_balances(Run& run) {
  run.balance_usdt = internal::free_of(run.mybalances, "USDT");
  run.balance_btc = internal::free_of(run.mybalances, "BTC");
  run.btcpair->setamount(internal::held_of(run.mybalances, "BTC"));
}

bool QZExchange::ExchangeVenue::open_run(Run& run) {
  if (!account_.read_balances_with_tries(run)) {
    // A stop-loss sale still goes out on the balances read last (the
    // exchange refuses what is no longer there); nothing else is sent.
    if (account_.last_balances_ && !account_.last_balances_->empty()) {
      run.mybalances = *account_.last_balances_;
      account_.take_balances(run);
    } else {
      run.balance_btc = 0.0;
    }
    return false;
  }
  account_.take_balances(run);
  return true;
}

bool QZExchange::ExchangeVenue::free_for_stoploss(Run& run, const Order& o) {
  return account_.cancel_own_orders(run, o);
}

double QZExchange::ExchangeVenue::free_coins(const Run& run, const Order& o) const {
  if (o.is_btc) return run.balance_btc;
  if (o.is_coin) return internal::free_of(run.mybalances, o.base);
  return 0.0;
}

bool QZExchange::ExchangeVenue::place(Run& run, Order& o, double newprice) {
  TradeOrder& order = *o.oneorder;
  std::string breach;
  try {
    const Markets& markets =
        account_.myexchange_->markets().empty() ? account_.getmarkets() : account_.myexchange_->markets();
    if (auto it = markets.find(o.pairname); it != markets.end()) {
      breach = limit_breach(it->second, order.orderamount, newprice);
    }
  } catch (...) {
    // No markets or no amount to round: the client refuses what it cannot send.
    const internal::Failure f = internal::current_failure();
    logger("qzexchange")->warn(pyfmt("executeorders: limits of {} not checked: {}", o.pairname, f.text()));
  }
  if (!breach.empty()) {
    o.refusal = breach;
    internal::warn_not_placed(breach, o.side == Side::buy ? "buying" : "selling", o.pairname);
    return false;
  }
  o.placement = account_.executeoneorder(order, newprice, *o.onepair);
  // The price paid is what the exchange filled at, when it said.
  o.orderprice = o.placement.mean_price();
  // Until the balances are read again the run's move by what it filled: a
  // stop-loss sale after a read that failed sells what the bot knows it holds.
  if (const TrackedOrder& p = o.placement; p.filled > 0.0) {
    const double value = p.filled * (p.mean_price() > 0.0 ? p.mean_price() : p.price);
    const double sign = p.side == Side::buy ? 1.0 : -1.0;
    BalanceEntry& base = run.mybalances[o.base];
    BalanceEntry& quote = run.mybalances[o.quote];
    base.free += sign * p.filled;
    quote.free -= sign * value;
    for (BalanceEntry* e : {&base, &quote}) e->total = e->free + e->used;
    account_.take_balances(run);
  }
  // What it filled sets the buy price (once); the holdings come from the
  // balances read after it.
  account_.book_buy_prices(*run.pairsdict, [&run] { return run.btc_price(); });
  return true;
}

bool QZExchange::ExchangeVenue::after_order(Run& run, Order& o) {
  if (!account_.read_balances_with_tries(run)) return false;
  account_.take_balances(run);
  if (o.is_btc) {
    o.balance_coin = run.balance_btc;
  } else {
    o.balance_coin = internal::free_of(run.mybalances, o.base);
    o.onepair->setamount(internal::held_of(run.mybalances, o.base));
  }
  // A sale that left nothing held leaves no buy price.
  if (o.side == Side::sell && o.placement.filled > 0.0 && !(o.onepair->getamount() > 0.0))
    o.onepair->setbuyprice(0);
  return true;
}

std::string QZExchange::ExchangeVenue::result_line(const Run& run, const Order& o) const {
  const TrackedOrder& p = o.placement;
  if (!o.refusal.empty())
    return pyfmt("{0:s} order for {1:s} not sent - {2:s}", o.ordertype, o.pairname, o.refusal);
  if (!p.was_sent()) {
    return internal::not_done_line(o.ordertype, o.pairname, o.book_short, o.walk.spread > run.maxspread,
                                   false);
  }
  if (p.fate_is_unknown()) return internal::unknown_line(o.ordertype, o.pairname, p.shown_id());
  return internal::order_line(p, o.quote, p.price);
}

}  // namespace qz
