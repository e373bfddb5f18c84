// Executes an order list: balances and the BTC price first, then per order
// its ticker, default price and amounts, the dust test, the order book, the
// buy or sell step, the balances again and the result line.
#include <cmath>
#include <map>

#include "qzexchange/client/decimal.h"
#include "qzexchange/internal/execution_run.h"
#include "qzexchange/internal/failure.h"
#include "qzexchange/internal/order_lines.h"
#include "qzexchange/qzexchange.h"
#include "qzhelper/clock.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

void QZExchange::add_result(Run& run, const std::string& s_result) const {
  if (results_on_console_) print("- " + s_result);
  run.s_results.push_back(s_result);
}

namespace {

// The exchange limit an order breaks, as the report names it, or "". Amount
// and price are taken as the client will send them (rounded to step and tick).
std::string limit_breach(const Market& m, double amount, double price) {
  const std::string a = round_to_step(amount, m.amount_step, StepRounding::down);
  const std::string p = round_to_step(price, m.price_tick, StepRounding::nearest);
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

// The warning of an order that is not placed, on the console and in the log.
void warn_not_placed(const std::string& reason, const std::string& side, const std::string& pairname) {
  print("Warn - " + reason + " for " + side + " " + pairname);
  logger("qzexchange")->warn(reason + " for " + side + " " + pairname);
}

// "sell order for ETH/BTC cancelled - order book unusable: no bids"
std::string unusable_line(const std::string& side, const std::string& pairname, const std::string& fault) {
  return pyfmt("{} order for {} cancelled - order book unusable: {}", side, pairname, fault);
}

// Why a ticker's quotes give the order no price, or "": a quote that is 0
// (a real exchange's ticker says so for an empty side of the book), negative
// or not finite is none. The quote the order trades against is named first.
std::string quote_fault(const std::string& side, double bid, double ask) {
  auto bad = [](double q) { return !(std::isfinite(q) && q > 0.0); };
  const bool ask_first = side == "buy";
  const double first = ask_first ? ask : bid;
  const double second = ask_first ? bid : ask;
  if (bad(first)) return pyfmt("the ticker's {} is {}", ask_first ? "ask" : "bid", first);
  if (bad(second)) return pyfmt("the ticker's {} is {}", ask_first ? "bid" : "ask", second);
  return "";
}

// "sell order for ETH/BTC cancelled - no price: the ticker's bid is 0.0"
std::string no_price_line(const std::string& side, const std::string& pairname, const std::string& why) {
  return pyfmt("{} order for {} cancelled - no price: {}", side, pairname, why);
}

QZPair& pair_of(ExchangePairs& pairs, const std::string& name) {
  auto it = pairs.find(name);
  if (it == pairs.end())
    throw std::out_of_range(pyfmt("executeorders: pair {} is not in the pair map", name));
  return it.value();
}

}  // namespace

std::string QZExchange::quote_of(const std::string& pairname) const {
  const Markets& markets = myexchange_->markets();
  if (auto it = markets.find(pairname); it != markets.end() && !it->second.quote.empty())
    return it->second.quote;
  return pairname.substr(pairname.find('/') + 1);
}

bool QZExchange::read_balances_with_tries(Run& run) {
  // The tries' last failure stays in `balance_error_` for the lines of the
  // orders that cannot be sent.
  balance_error_.clear();
  run.mybalances = getbalances_with_tries("qzexchange:executeorders()").value_or(Balances{});
  if (!run.mybalances.empty()) return true;
  if (balance_error_.empty()) balance_error_ = "the exchange listed no balances";
  return false;
}

ExecutionResult QZExchange::executeorders(OrderList& orderlist, ExchangePairs& pairsdict,
                                          double balance_usdt) {
  auto log = logger("qzexchange");
  if (dbg_module_ >= 2) print("\nDBG  executeorders: startup");
  Run run;
  run.pairsdict = &pairsdict;
  run.balance_usdt = balance_usdt;
  bool flag_error = false;
  run.maxspread = to_float(cfg("maxspread"), "maxspread");
  run.btcpair = &pair_of(pairsdict, "BTC/USDT");

  if (!papermode_) {
    if (!read_balances_with_tries(run)) {
      // Nothing is sent on balances not read, and every order says so.
      print("\nERROR - qzexchange:executeorders(): aborted - couldn't get exchange balances\n");
      run.balances_error = balance_error_;
    }
    run.balance_usdt = run.balances_error.empty() ? internal::free_of(run.mybalances, "USDT") : balance_usdt;
    run.balance_btc = internal::free_of(run.mybalances, "BTC");
    if (run.balances_error.empty()) run.btcpair->setamount(internal::held_of(run.mybalances, "BTC"));
  } else {
    run.balance_btc = run.btcpair->getamount();
  }
  // BTC's quote is checked like every other: without it no order valued
  // through BTC goes out, and the list goes on.
  try {
    const Ticker t = getoneticker("BTC/USDT");
    run.btcprice = (t.bid + t.ask) * 0.5;
    if (const std::string fault = quote_fault("sell", t.bid, t.ask); !fault.empty())
      run.btc_fault = "BTC/USDT: " + fault;
  } catch (...) {
    const internal::Failure f = internal::current_failure();
    log->error("executeorders: got exception while fetching ticker for BTC/USDT: " + f.text());
    run.btc_fault = "BTC/USDT: ticker not read - " + html_escape(f.text());
  }

  for (TradeOrder& oneorder : orderlist) {
    Order o;
    o.oneorder = &oneorder;
    o.pairname = oneorder.orderpairname;
    o.ordertype = oneorder.ordertype;
    o.orderamount = oneorder.orderamount;
    o.orderprice = oneorder.orderprice;
    o.ordercosts = oneorder.ordercosts;
    o.onepair = &pair_of(pairsdict, o.pairname);
    const bool is_btc = o.pairname == "BTC/USDT";
    const bool is_coin = !is_btc && o.pairname.find("/BTC") != std::string::npos;
    const std::string coinname = replace_all(o.pairname, "/BTC", "");
    if (dbg_module_ >= 4) {
      print(pyfmt("\nDBG  1. order '{}': {} {} with price {}, whole costs {}", o.ordertype, o.orderamount,
                  o.pairname, o.orderprice, o.ordercosts));
    }
    if (!run.balances_error.empty()) {
      const std::string s_result = pyfmt("{} order for {} not sent - balances not read: {}", o.ordertype,
                                         o.pairname, run.balances_error);
      log->error(s_result);
      add_result(run, s_result);
      continue;
    }
    // The bot's own buy of this coin is still open (or its fate unknown): a
    // second would double the position. A sale is never held back: it sells
    // what is free, and the exchange keeps what an open order locks.
    if (const TrackedOrder* pending = o.ordertype == "buy" ? tracker_.pending_buy(o.pairname) : nullptr) {
      const std::string s_result =
          pyfmt("buy order for {} not sent - purchase pending in order {}", o.pairname, pending->shown_id());
      log->info(s_result);
      add_result(run, s_result);
      continue;
    }
    // A stop-loss sale first takes back the strategy's own open orders of
    // the coin, so that what they lock is sold too.
    if (!papermode_ && o.ordertype == "sell" && oneorder.flags == TradeOrder::IMMEDIATELY) {
      if (!cancel_strategy_orders(run, o.pairname)) {
        const std::string s_result = pyfmt("{} order for {} not sent - balances not read: {}", o.ordertype,
                                           o.pairname, run.balances_error);
        log->error(s_result);
        add_result(run, s_result);
        continue;
      }
    }
    if (!papermode_) {
      if (is_btc) o.balance_coin = run.balance_btc;
      if (is_coin) o.balance_coin = internal::free_of(run.mybalances, coinname);
    } else {
      o.balance_coin = o.onepair->getamount();
    }
    // Coins locked in open sales are named, never sold; with none free
    // there is nothing to sell.
    const std::vector<std::string> locked =
        papermode_ || o.ordertype != "sell" ? std::vector<std::string>{} : tracker_.locked_lines(o.pairname);
    if (!locked.empty() && !(o.balance_coin > 0.0)) {
      add_result(run, pyfmt("sell order for {} not sent - all {} locked in open orders", o.pairname,
                            o.pairname.substr(0, o.pairname.find('/'))));
      for (const std::string& line : locked) add_result(run, line);
      continue;
    }

    std::string no_price;  // why the ticker gives the order no price
    try {
      const Ticker t = getoneticker(o.pairname);
      o.curbid = t.bid;
      o.curask = t.ask;
      if (dbg_module_ >= 4) print(pyfmt("\nDBG  ticker data: curbid {}, curask {}", o.curbid, o.curask));
      no_price = quote_fault(o.ordertype, o.curbid, o.curask);
    } catch (...) {
      const internal::Failure f = internal::current_failure();
      const std::string text =
          pyfmt("executeorders: got exception while fetching ticker for {}:", o.pairname);
      log->error(text + " " + f.text());
      print("\n" + text);
      print(f.kind);
      print(f.message);
      o.curbid = 0.0;
      o.curask = 0.0;
      no_price = "ticker not read - " + html_escape(f.text());
    }
    // No price, no order: it is not sent this run, and the report says so (a
    // stop-loss sale must never vanish without a word); the list goes on.
    if (!no_price.empty()) {
      const std::string s_result = no_price_line(o.ordertype, o.pairname, no_price);
      log->warn(s_result);
      add_result(run, s_result);
      continue;
    }

    if (o.orderprice == 0.0) {
      if (o.ordertype == "buy") o.orderprice = o.curbid;
      if (o.ordertype == "sell") o.orderprice = o.curask;
      oneorder.orderprice = o.orderprice;
    }
    if (o.orderamount == 0.0 && o.ordertype == "sell") {
      o.orderamount = o.onepair->getamount();
      oneorder.orderamount = o.orderamount;
    }
    if (o.orderamount == -1.0) {
      if (o.ordertype == "buy") o.orderamount = o.ordercosts / o.curbid;
      if (o.ordertype == "sell") o.orderamount = o.ordercosts / o.curask;
      oneorder.orderamount = o.orderamount;
    } else if (o.ordercosts == -1.0) {
      if (o.ordertype == "buy") o.ordercosts = o.orderamount * o.curbid;
      if (o.ordertype == "sell") o.ordercosts = o.orderamount * o.curask;
      oneorder.ordercosts = o.ordercosts;
    }
    if (dbg_module_ >= 4) {
      print(pyfmt("\nDBG  2. order '{}': {} {} with price {}, whole costs {}", o.ordertype,
                  oneorder.orderamount, o.pairname, oneorder.orderprice, oneorder.ordercosts));
    }

    // The order's value in USDT, in the pair's quote currency as the market
    // names it. A stop-loss order's price is in USDT whatever the pair: its
    // value is taken at the ticker's price, as the strategy's market sale.
    const std::string quote = quote_of(o.pairname);
    const bool stoploss = oneorder.flags == TradeOrder::IMMEDIATELY;
    const double dustprice = stoploss && quote != "USDT" ? o.curask : o.orderprice;
    bool judged = true;
    if (quote != "USDT" && !run.btc_fault.empty()) {
      // No BTC price, no value: a stop-loss sale is never judged dust on
      // it; any other order is not sent this run, and says why.
      if (!stoploss) {
        const std::string s_result = no_price_line(o.ordertype, o.pairname, run.btc_fault);
        log->warn(s_result);
        add_result(run, s_result);
        continue;
      }
      judged = false;
    }
    const double value =
        quote == "USDT" ? o.orderamount * dustprice : o.orderamount * dustprice * run.btcprice;
    if (judged && value <= dustlevel_) {
      const std::string text =
          pyfmt("- {} order for {} below dustlevel -> skipping", o.ordertype, o.pairname);
      print(text);
      log->info(text);
      const std::string s_result =
          pyfmt("<b>cancelled</b> {} order for {} below dustlevel", o.ordertype, o.pairname);
      add_result(run, s_result);
      continue;
    }

    // A pair whose book was unusable earlier this run (logged once then).
    if (auto bad = run.bad_books.find(o.pairname); bad != run.bad_books.end()) {
      add_result(run, unusable_line(o.ordertype, o.pairname, bad->second));
      continue;
    }
    try {
      o.myorderbook = myexchange_->fetch_order_book(o.pairname, 50);
      if (dbg_module_ >= 4) {
        print(pyfmt("\nsize of orderbook asks: {}", o.myorderbook.asks.size()));
        print(pyfmt("size of orderbook bids: {}\n", o.myorderbook.bids.size()));
      }
    } catch (...) {
      const internal::Failure f = internal::current_failure();
      const std::string text = pyfmt("got exception while fetching orderbook for {}:", o.pairname);
      log->error(text + " " + f.text());
      print("\n" + text);
      print(f.kind);
      print(f.message);
      // Not sent, and said so: a stop-loss sale must not vanish unreported.
      add_result(run, pyfmt("{} order for {} cancelled - order book not read - {}", o.ordertype, o.pairname,
                            html_escape(f.text())));
      continue;
    }
    if (const std::string fault = orderbook_fault(o.myorderbook, o.ordertype); !fault.empty()) {
      // A book without the order's side, crossed or with impossible levels
      // would price the order wrongly: no order for this pair this run, and
      // the other orders of the list go on.
      run.bad_books.emplace(o.pairname, fault);
      const std::string text =
          pyfmt("order book of {} unusable ({}) - no order for {} this run", o.pairname, fault, o.pairname);
      print("Warn - " + text);
      log->warn(text);
      add_result(run, unusable_line(o.ordertype, o.pairname, fault));
      continue;
    }

    try {
      if (o.ordertype == "buy") buy_first_half(run, o);
      if (o.ordertype == "sell") sell_first_half(run, o);
    } catch (...) {
      // One order's failure costs that order only. One that may be on the
      // exchange is still reported below, from what the exchange said.
      const internal::Failure f = internal::current_failure();
      const std::string text =
          pyfmt("got exception while handling the {} order for {}:", o.ordertype, o.pairname);
      log->error(text + " " + f.text());
      print("\n" + text);
      print(f.kind);
      print(f.message);
      if (!o.placement.sent) {
        add_result(run,
                   pyfmt("{} order for {} not sent - {}", o.ordertype, o.pairname, html_escape(f.text())));
        continue;
      }
    }
    o.balance_coin_old = o.balance_coin;

    if (!papermode_) {
      if (!read_balances_with_tries(run)) {
        print("\nERROR - qzexchange:executeorders(): aborted - couldn't get exchange balances\n");
        flag_error = true;
        // The order may be on the exchange: say so rather than stay silent.
        if (o.placement.sent) {
          const std::string s_result = placed_result(run, o);
          log->error("executeorders: balances not read after the order: " + s_result);
          add_result(run, s_result);
        }
        for (const std::string& line : locked) add_result(run, line);
        run.balances_error = balance_error_;
        continue;
      }
      run.balance_usdt = internal::free_of(run.mybalances, "USDT");
      run.balance_btc = internal::free_of(run.mybalances, "BTC");
      run.btcpair->setamount(internal::held_of(run.mybalances, "BTC"));
      if (is_btc) o.balance_coin = run.balance_btc;
      if (is_coin) {
        o.balance_coin = internal::free_of(run.mybalances, coinname);
        o.onepair->setamount(internal::held_of(run.mybalances, coinname));
      }
    } else {
      run.balance_btc = run.btcpair->getamount();
      if (is_btc) o.balance_coin = run.balance_btc;
      if (is_coin) o.balance_coin = o.onepair->getamount();
    }

    std::string s_result;
    if (!papermode_) {
      s_result = placed_result(run, o);
    } else {
      if (o.ordertype == "buy") s_result = buy_result(run, o);
      if (o.ordertype == "sell") s_result = sell_result(run, o);
    }
    if (!s_result.empty()) {
      if (o.placement.unknown) {
        log->error(pyfmt("executeorders: {} order for {} sent, result unknown - order id {}", o.ordertype,
                         o.pairname, o.placement.orderid));
      }
      add_result(run, s_result);
    }
    for (const std::string& line : locked) add_result(run, line);
    print(pyfmt("- coin amount now {} {}", o.onepair->getamount(), o.pairname));
  }

  if (dbg_module_ >= 2) {
    print(flag_error ? "DBG  executeorders: aborted because of errors" : "DBG  executeorders: finished");
  }
  return {std::move(run.s_results), run.balance_usdt};
}

void QZExchange::buy_first_half(Run& run, Order& o) {
  TradeOrder& order = *o.oneorder;
  QZPair& onepair = *o.onepair;
  QZPair& btcpair = *run.btcpair;
  auto log = logger("qzexchange");
  // Never spend more than the paying balance: keep a margin for fees.
  const bool usdt = o.pairname.find("/USDT") != std::string::npos;
  const bool btc = !usdt && o.pairname.find("/BTC") != std::string::npos;
  if (usdt || btc) {
    const double paying = usdt ? run.balance_usdt : run.balance_btc;
    if (o.ordercosts >= 0.995 * paying) {
      o.ordercosts = 0.995 * paying;
      order.ordercosts = o.ordercosts;
      order.orderamount = 0.995 * o.ordercosts / o.curbid;
    }
  }
  o.walk = checkorderbook(o.myorderbook, order);
  const double newprice = o.walk.newprice;
  if (!(newprice > 0.0)) {
    // The book does not hold the amount: there is no price to place it at.
    o.book_short = true;
    warn_not_placed(pyfmt("order book too thin ({0:f} of {1:f})", o.walk.amount, order.orderamount), "buying",
                    o.pairname);
    return;
  }
  if (o.walk.spread <= run.maxspread) {
    order.orderamount = order.ordercosts / newprice;
    if (dbg_module_ >= 4) {
      print(pyfmt("\nDBG  3. order '{}': {} {} with price {}, whole costs {}", o.ordertype, order.orderamount,
                  o.pairname, order.orderprice, order.ordercosts));
    }
    if (!papermode_) {
      if (!place_checked(run, o, newprice)) return;
      // The buy price is what the exchange filled at, when it said.
      const Placement& pl = o.placement;
      o.orderprice = pl.filledamount > 0.0 && pl.cost > 0.0 ? pl.cost / pl.filledamount : pl.orderprice;
    } else {
      // A paper fill books what the balance pays for: the capped, re-sized amount.
      const double amount = order.orderamount;
      o.placement = Placement{State::ORDERFILLED, amount, amount, 0.0, false, false, "", 0.0, "", ""};
      o.orderprice = newprice;
      log->info(pyfmt("BOUGHT {0:f} {1:s} for price {2:f} - sum {3:f} btc", amount, o.pairname, newprice,
                      amount * newprice));
    }
    if (o.placement.mystate == State::ORDERFILLED || (!papermode_ && o.placement.filledamount > 0.0)) {
      const double filled = o.placement.filledamount;
      onepair.setamount(onepair.getamount() + filled);
      const double p = o.orderprice != 0.0 ? o.orderprice : newprice;
      if (o.pairname == "BTC/USDT" || std::isfinite(run.btcprice))
        onepair.setbuyprice(o.pairname == "BTC/USDT" ? p : p * run.btcprice);
      if (ends_with(o.pairname, "/BTC")) btcpair.setamount(btcpair.getamount() - filled * newprice);
      if (o.pairname == "BTC/USDT") run.balance_usdt = run.balance_usdt - filled * newprice;
    }
  } else {
    o.placement.wantedamount = 0.0;
    o.placement.filledamount = 0.0;
    warn_not_placed(
        pyfmt("spread too big ({0:5.2f}%, limit {1:5.2f}%)", 100 * o.walk.spread, 100 * run.maxspread),
        "buying", o.pairname);
  }
}

namespace {

// The result line of an order whose coin balance did not change and of which
// nothing was asked for: why it was not placed, or that it did not work.
std::string not_done_line(const std::string& type, const std::string& pairname, bool book_short,
                          bool spread_too_big, bool unknown) {
  if (book_short) return pyfmt("{0:s} order for {1:s} cancelled - order book too thin", type, pairname);
  if (spread_too_big) return pyfmt("{0:s} order for {1:s} cancelled - spread too big", type, pairname);
  if (unknown) return pyfmt("{0:s} order for {1:s} sent, result unknown", type, pairname);
  return pyfmt("{0:s} order for {1:s} didn't work", type, pairname);
}

}  // namespace

std::string QZExchange::buy_result(const Run& run, const Order& o) const {
  const double diff = o.balance_coin - o.balance_coin_old;
  const Placement& p = o.placement;
  if (diff == 0.0 && p.wantedamount == 0.0) {
    return not_done_line("buy", o.pairname, o.book_short, o.walk.spread > run.maxspread, p.unknown);
  }
  const double value = diff * o.walk.newprice;
  if (o.pairname.find("/USDT") != std::string::npos) {
    return pyfmt("<b>bought</b> {0:6.4f} of planned amount of {1:6.4f} {2:s} for ${3:9.7f}", diff,
                 p.wantedamount, o.pairname, value);
  }
  if (o.pairname.find("/BTC") != std::string::npos) {
    return pyfmt("<b>bought</b> {0:6.4f} of planned amount of {1:6.4f} {2:s} for {3:9.7f} btc", diff,
                 p.wantedamount, o.pairname, value);
  }
  return pyfmt("<b>bought</b> {0:6.4f} of planned amount of {1:6.4f} {2:s} for {3:9.7f}", diff,
               p.wantedamount, o.pairname, value);
}

void QZExchange::sell_first_half(Run& run, Order& o) {
  TradeOrder& order = *o.oneorder;
  QZPair& onepair = *o.onepair;
  QZPair& btcpair = *run.btcpair;
  auto log = logger("qzexchange");
  if (o.pairname == "BTC/USDT") {
    o.balance_coin = run.balance_btc;
    if (o.orderamount >= o.balance_coin) {
      o.orderamount = 0.999 * o.balance_coin;
      order.orderamount = o.orderamount;
    }
  } else if (o.pairname.find("/BTC") != std::string::npos && !papermode_) {
    o.balance_coin = internal::free_of(run.mybalances, replace_all(o.pairname, "/BTC", ""));
    if (o.orderamount > o.balance_coin) {
      o.orderamount = o.balance_coin;
      order.orderamount = o.orderamount;
    }
  }
  if (dbg_module_ >= 4) {
    print(pyfmt("\nDBG  3. order '{}': {} {} with price {}, whole costs {}", o.ordertype, order.orderamount,
                o.pairname, order.orderprice, order.ordercosts));
  }
  o.walk = checkorderbook(o.myorderbook, order);
  const double newprice = o.walk.newprice;
  if (!(newprice > 0.0)) {
    o.book_short = true;
    warn_not_placed(pyfmt("order book too thin ({0:f} of {1:f})", o.walk.amount, order.orderamount),
                    "selling", o.pairname);
    return;
  }
  if (o.walk.spread <= 1.5 * run.maxspread || order.flags == TradeOrder::IMMEDIATELY) {
    if (!papermode_) {
      if (!place_checked(run, o, newprice)) return;
    } else {
      o.placement =
          Placement{State::ORDERFILLED, o.orderamount, o.orderamount, 0.0, false, false, "", 0.0, "", ""};
      log->info(pyfmt("SOLD {0:f} {1:s} for price {2:f} - sum {3:f} btc", o.orderamount, o.pairname, newprice,
                      o.orderamount * newprice));
    }
    if (o.placement.mystate == State::ORDERFILLED || (!papermode_ && o.placement.filledamount > 0.0)) {
      const double filled = o.placement.filledamount;
      onepair.setamount(onepair.getamount() - filled);
      if (onepair.getamount() == 0.0) onepair.setbuyprice(0);
      if (ends_with(o.pairname, "/BTC")) btcpair.setamount(btcpair.getamount() + filled * newprice);
      if (o.pairname == "BTC/USDT") run.balance_usdt += filled * newprice;
    }
  } else {
    o.placement.wantedamount = 0.0;
    o.placement.filledamount = 0.0;
    warn_not_placed(
        pyfmt("spread too big ({0:5.2f}%, limit {1:5.2f}%)", 100 * o.walk.spread, 100 * run.maxspread),
        "selling", o.pairname);
  }
}

std::string QZExchange::sell_result(const Run& run, const Order& o) const {
  const double diff = o.balance_coin_old - o.balance_coin;
  const Placement& p = o.placement;
  if (diff == 0.0 && p.wantedamount == 0.0) {
    return not_done_line("sell", o.pairname, o.book_short, o.walk.spread > run.maxspread, p.unknown);
  }
  const double value = diff * o.walk.newprice;
  if (o.pairname.find("/USDT") == std::string::npos && o.pairname.find("/BTC") != std::string::npos) {
    return pyfmt("<b>sold</b> {0:6.4f} of planned amount of {1:6.4f} {2:s} for {3:9.7f} btc", diff,
                 p.wantedamount, o.pairname, value);
  }
  return pyfmt("<b>sold</b> {0:6.4f} of planned amount of {1:6.4f} {2:s} for ${3:9.7f}", diff, p.wantedamount,
               o.pairname, value);
}

bool QZExchange::place_checked(Run& /*run*/, Order& o, double newprice) {
  TradeOrder& order = *o.oneorder;
  std::string breach;
  try {
    const Markets& markets = myexchange_->markets().empty() ? getmarkets() : myexchange_->markets();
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
    warn_not_placed(breach, o.ordertype == "buy" ? "buying" : "selling", o.pairname);
    return false;
  }
  const double sent_at = clock().now();
  o.placement = executeoneorder(order, newprice, *o.onepair);
  const Placement& p = o.placement;
  // An order the exchange still works on, or whose fate is unknown, is
  // followed up at the next runs.
  const bool open =
      !p.unknown && (p.status == "open" || (p.status.empty() && (p.mystate == State::ORDEROPEN ||
                                                                 p.mystate == State::ORDERPARTIALLY)));
  if (p.sent && (open || p.unknown)) {
    TrackedOrder t;
    t.id = p.unknown && p.orderid == p.client_id ? "" : p.orderid;
    t.client_id = p.client_id;
    t.pairname = o.pairname;
    t.side = o.ordertype == "buy" ? Side::buy : Side::sell;
    t.origin = order.flags == TradeOrder::IMMEDIATELY ? Origin::stoploss : Origin::strategy;
    t.state = p.unknown              ? OrderState::fate_unknown
              : p.filledamount > 0.0 ? OrderState::partly_filled
                                     : OrderState::open;
    t.amount = p.wantedamount > 0.0 ? p.wantedamount : order.orderamount;
    t.filled = p.filledamount;
    t.price = newprice;
    t.sent_at = sent_at;
    tracker_.follow(std::move(t));
  }
  return true;
}

std::string QZExchange::placed_result(const Run& run, const Order& o) const {
  const Placement& p = o.placement;
  if (!o.refusal.empty())
    return pyfmt("{0:s} order for {1:s} not sent - {2:s}", o.ordertype, o.pairname, o.refusal);
  if (!p.sent) {
    return not_done_line(o.ordertype, o.pairname, o.book_short, o.walk.spread > run.maxspread, false);
  }
  if (p.unknown) return internal::unknown_line(o.ordertype, o.pairname, p.orderid);
  return internal::order_line(o.ordertype, o.pairname,
                              {p.status, p.filledamount, p.wantedamount, p.cost, p.orderid}, o.walk.newprice);
}

}  // namespace qz
