// Executes an order list, one pipeline for the exchange and the paper book:
// what the account holds and the BTC price first, then per order its quote
// (ticker and default price), its size, the dust test, the order book's walk,
// the venue's placement, the holdings again and the venue's result line.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "qzexchange/internal/execution_run.h"
#include "qzexchange/internal/failure.h"
#include "qzexchange/internal/order_lines.h"
#include "qzexchange/internal/venue.h"
#include "qzexchange/qzexchange.h"
#include "qzhelper/clock.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzhelper/with_tries.h"

namespace qz {

void QZExchange::add_result(Run& run, const std::string& s_result, std::int64_t report_key) const {
  if (run.quiet && report_key == 0) {
    // An owed stop-loss sale not sent again: the bot told the trader once.
    logger("qzexchange")->info(pyfmt("{} (the stop-loss sale is owed: said once)", strip_control(s_result)));
    return;
  }
  if (results_on_console_) print("- " + s_result);
  run.s_results.push_back(s_result);
  run.report_keys.push_back(report_key);
}

namespace {

// "sell order for ETH/BTC cancelled - order book unusable: no bids"
std::string unusable_line(const std::string& side, const std::string& pairname, const std::string& fault) {
  return pyfmt("{} order for {} cancelled - order book unusable: {}", side, pairname, fault);
}

// Why a ticker's quotes give the order no price, or "": a quote that is 0
// (a real exchange's ticker says so for an empty side of the book), negative
// or not finite is none. The quote the order trades against is named first.
std::string quote_fault(std::optional<Side> side, double bid, double ask) {
  auto bad = [](double q) { return !(std::isfinite(q) && q > 0.0); };
  const bool ask_first = side == Side::buy;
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

// `read()`, tried up to `tries` times `pause` seconds apart; the last
// failure is thrown. Each failed try before it is said.
template <class Read>
auto read_with_tries(int tries, double pause, Sleeper& sleeper, const std::string& what, Read read) {
  std::string failure;  // of the try just failed
  auto answer = with_tries(
      std::max(tries, 1), pause, sleeper,
      [&](int n) -> std::optional<decltype(read())> {
        try {
          return read();
        } catch (...) {
          if (n >= tries) throw;
          failure = internal::current_failure().text();
          return std::nullopt;
        }
      },
      [&](int) {
        const std::string text =
            pyfmt("{} not read ({}) - reading it again in {} s for the stop-loss sale", what, failure, pause);
        print("Warn - " + text);
        logger("qzexchange")->warn(text);
      });
  return std::move(*answer);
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

std::string QZExchange::base_of(const std::string& pairname) const {
  const Markets& markets = myexchange_->markets();
  if (auto it = markets.find(pairname); it != markets.end() && !it->second.base.empty())
    return it->second.base;
  return pairname.substr(0, pairname.find('/'));
}

ExecutionResult QZExchange::executeorders(OrderList& orderlist, ExchangePairs& pairsdict,
                                          double balance_usdt) {
  auto log = logger("qzexchange");
  if (dbg_module_ >= 2) print("\nDBG  executeorders: startup");
  Run run;
  run.pairsdict = &pairsdict;
  stoploss_rate_waited_ = 0.0;
  refusals_.clear();
  // The run of the bot has just read the markets (one request a run).
  run.markets_read_again = markets_read_at_ && clock().monotonic() - *markets_read_at_ < kMarketsFresh;
  run.balance_usdt = balance_usdt;
  bool flag_error = false;
  run.maxspread = to_float(cfg("maxspread"), "maxspread");
  run.btcpair = &pair_of(pairsdict, "BTC/USDT");

  if (!venue_->open_run(run) && !stopped()) {
    // Nothing is sent on balances not read, and every order says so.
    print("\nERROR - qzexchange:executeorders(): aborted - couldn't get exchange balances\n");
  }
  // BTC's quote is checked like every other: without it no order valued
  // through BTC goes out, and the list goes on.
  try {
    const Ticker t = getoneticker("BTC/USDT");
    run.btcprice = (t.bid + t.ask) * 0.5;
    if (const std::string fault = quote_fault(Side::sell, t.bid, t.ask); !fault.empty())
      run.btc_fault = "BTC/USDT: " + fault;
  } catch (...) {
    const internal::Failure f = internal::current_failure();
    log->error("executeorders: got exception while fetching ticker for BTC/USDT: " + f.text());
    run.btc_fault = "BTC/USDT: ticker not read - " + html_escape(f.text());
  }

  for (TradeOrder& oneorder : orderlist) {
    for (int resales = 0;; ++resales) {
      Order o = order_of(run, oneorder);
      // Until it goes out, an owed stop-loss sale's lines of why not (held
      // back again, or dust now that the first try sold it) go to the log.
      run.quiet = o.stoploss_sale() && owed_sales_.count(o.pairname) != 0;
      // Each step says why the order does not go out when it does not; the
      // list goes on.
      const bool not_sent = not_sent_at_a_stop(run, o) || !may_go_out(run, o) || !clear_the_way(run, o) ||
                            !price_order(run, o) || !above_dust(run, o) || !read_book(run, o);
      run.quiet = false;
      if (not_sent) break;
      // A stop during the reads before it (their waits end at a stop).
      if (not_sent_at_a_stop(run, o) || !place_order(run, o)) break;
      if (!report_order(run, o)) {
        flag_error = true;
        break;
      }
      if (!sell_again_after_funds(run, o, resales)) break;
    }
  }

  // What the chat is to hear of the orders' answers (answers that cannot be
  // true, and again readable).
  for (const std::string& line : journal_.take_notices()) {
    log->info(line);
    add_result(run, line);
  }
  if (dbg_module_ >= 2) {
    print(flag_error ? "DBG  executeorders: aborted because of errors" : "DBG  executeorders: finished");
  }
  return {std::move(run.s_results), run.balance_usdt, std::move(run.report_keys), std::move(run.held_back)};
}

QZExchange::Order QZExchange::order_of(Run& run, TradeOrder& oneorder) {
  Order o;
  o.oneorder = &oneorder;
  o.pairname = oneorder.orderpairname;
  o.ordertype = oneorder.ordertype;
  o.side = oneorder.side();
  o.origin = origin_of(oneorder);
  o.orderamount = oneorder.orderamount;
  o.orderprice = oneorder.orderprice;
  o.ordercosts = oneorder.ordercosts;
  o.onepair = &pair_of(*run.pairsdict, o.pairname);
  o.base = base_of(o.pairname);
  o.quote = quote_of(o.pairname);
  o.is_btc = o.pairname == "BTC/USDT";
  o.is_coin = !o.is_btc && o.quote == "BTC";
  if (dbg_module_ >= 4) {
    print(pyfmt("\nDBG  1. order '{}': {} {} with price {}, whole costs {}", o.ordertype, o.orderamount,
                o.pairname, o.orderprice, o.ordercosts));
  }
  return o;
}

bool QZExchange::listed_not_trading(const std::string& pairname, bool& read_again) {
  auto listed_so = [&] {
    const Markets& markets = myexchange_->markets();
    const auto it = markets.find(pairname);
    return it != markets.end() && !it->second.active;
  };
  if (listed_so() && !read_again) {
    read_again = true;
    try {
      getmarkets();
    } catch (...) {
      const std::string text = pyfmt("the markets were not read again ({}) - {} stays as listed before",
                                     internal::current_failure().text(), strip_control(pairname));
      print("Warn - " + text);
      logger("qzexchange")->warn(text);
    }
  }
  if (listed_so() || closed_markets_.count(pairname) != 0) return true;
  closed_told_.erase(pairname + " buy");
  closed_told_.erase(pairname + " sell");
  return false;
}

namespace {

// "the exchange lists ETH/BTC as not trading"
std::string not_trading_why(const std::string& pairname) {
  return pyfmt("the exchange lists {} as not trading", strip_control(pairname));
}

}  // namespace

std::string QZExchange::closed_why(const std::string& pairname) const {
  const auto closed = closed_markets_.find(pairname);
  if (closed == closed_markets_.end()) return not_trading_why(pairname);
  // "ETH/BTC is not trading (the exchange said -2010 Market is closed.)"
  return pyfmt("{} is not trading (the exchange said {})", strip_control(pairname),
               strip_control(closed->second.words));
}

std::string QZExchange::chat_order_stopped(const std::string& pairname, Side side) {
  // Each chat order is a run of its own: it reads such a listing again. A
  // paper order never meets the exchange: the markets are read for it, so
  // that one that closed since the last run refuses it as the exchange would.
  bool read_again = papermode_ && read_markets();
  if (!listed_not_trading(pairname, read_again)) return "";
  std::string why = closed_why(pairname);
  logger("qzexchange")
      ->warn(pyfmt("{} order for {} not sent - {}", side_text(side), strip_control(pairname), why));
  return why;
}

bool QZExchange::may_go_out(Run& run, Order& o) {
  auto log = logger("qzexchange");
  // A market the exchange lists as not trading (Binance's BREAK) takes no
  // order: the chat hears it once while it stays so, the console and the
  // log at every run. Such a listing is read again once a run.
  if (listed_not_trading(o.pairname, run.markets_read_again)) {
    const std::string s_result =
        pyfmt("{} order for {} not sent - {}", o.ordertype, o.pairname, html_escape(closed_why(o.pairname)));
    log->warn(s_result);
    if (o.stoploss_sale()) {
      // Owed: the markets are read at every run, and the sale goes out at
      // the first check that finds the market trading.
      const auto closed = closed_markets_.find(o.pairname);
      run.hold_back(
          o, HeldBackSale::Why::closed,
          closed == closed_markets_.end() ? not_trading_why(o.pairname) : "the market is not trading",
          closed == closed_markets_.end() ? "" : closed->second.words);
    }
    if (closed_told_.insert(o.pairname + " " + o.ordertype).second) {
      add_result(run, s_result);
    } else if (results_on_console_) {
      print("- " + s_result);
    }
    return false;
  }
  // A stop-loss sale goes out on the balances read last, whatever failed
  // since (the exchange refuses what is no longer there); no other order
  // is sent on balances not read.
  if (!run.balances_error.empty() && !(o.stoploss_sale() && !run.mybalances.empty())) {
    const std::string s_result = pyfmt("{} order for {} not sent - balances not read: {}", o.ordertype,
                                       o.pairname, run.balances_error);
    log->error(s_result);
    add_result(run, s_result);
    run.hold_back(o, HeldBackSale::Why::balances, "balances not read");
    return false;
  }
  // The bot's own buy of this coin is still open (or its fate unknown): a
  // second would double the position. A sale is never held back: it sells
  // what is free, and the exchange keeps what an open order locks.
  if (const TrackedOrder* pending = o.side == Side::buy ? journal_.pending_buy(o.pairname) : nullptr) {
    if (journal_.buy_in_doubt(*pending)) {
      // The chat hears it once, and once more when the doubt is settled
      // (followup_orders); the console and the log at every run.
      const std::string s_result =
          journal_.refused_in_doubt(*pending)
              ? pyfmt(
                    "buy order for {} not sent - the buy order {} was refused for funds, and the exchange "
                    "may hold an earlier copy of it: buys of {} wait until it turns up or the look-ups of "
                    "the next follow-ups find none",
                    o.pairname, pending->shown_id(), o.pairname)
              : pyfmt(
                    "buy order for {} not sent - the buy order {} was never found on the exchange, which "
                    "may still book it: buys of {} wait until it turns up or a day has passed since it "
                    "was sent",
                    o.pairname, pending->shown_id(), o.pairname);
      log->info(s_result);
      if (doubts_told_.insert(pending->key).second) {
        add_result(run, s_result);
      } else if (results_on_console_) {
        print("- " + s_result);
      }
      return false;
    }
    const std::string s_result =
        pyfmt("buy order for {} not sent - purchase pending in order {}", o.pairname, pending->shown_id());
    log->info(s_result);
    add_result(run, s_result);
    return false;
  }
  return true;
}

bool QZExchange::clear_the_way(Run& run, Order& o) {
  auto log = logger("qzexchange");
  // A stop-loss sale first takes back the bot's own open orders that lock
  // the coin, so that what they lock is sold too.
  if (o.stoploss_sale() && !venue_->free_for_stoploss(run, o)) {
    const std::string text = pyfmt(
        "{} order for {}: balances not read after the cancels ({}) - selling on the balances read before "
        "and "
        "what the cancels freed",
        o.ordertype, o.pairname, run.balances_error);
    print("Warn - " + text);
    log->warn(text);
  }
  o.balance_coin = venue_->free_coins(run, o);
  // Coins locked in open sales are named, never sold; with none free
  // there is nothing to sell. The bot's own orders whose cancels were not
  // confirmed still lock theirs (their lines were said with the cancels),
  // and the user's are never cancelled: the sale is owed either way, since
  // a cancel may be confirmed, or the user free the coins, within minutes.
  o.locked = o.side != Side::sell ? std::vector<std::string>{}
                                  : journal_.locked_lines(o.pairname, run.cancels_asked);
  const bool own_locked = o.stoploss_sale() && run.cancels_unconfirmed.count(o.pairname) != 0;
  if ((!o.locked.empty() || own_locked) && !(o.balance_coin > 0.0)) {
    add_result(run, pyfmt("sell order for {} not sent - all {} locked in open orders", o.pairname, o.base));
    for (const std::string& line : o.locked) add_result(run, line);
    run.hold_back(o, HeldBackSale::Why::locked,
                  own_locked
                      ? pyfmt("all {} locked in the bot's own orders whose cancels are not confirmed", o.base)
                      : pyfmt("all {} locked in your own orders", o.base));
    return false;
  }
  // What is free is sold now; what the balances show locked stays owed,
  // and is sold at the check after the cancel is confirmed or the user
  // frees it.
  const double rest = internal::held_of(run.mybalances, o.base) - o.balance_coin;
  if (o.stoploss_sale() && (!o.locked.empty() || own_locked) && rest > 0.0) {
    run.hold_back(o, HeldBackSale::Why::locked,
                  own_locked ? pyfmt("{:.10g} {} still locked in the bot's own orders whose cancels are not "
                                     "confirmed",
                                     rest, o.base)
                             : pyfmt("{:.10g} {} still locked in your own orders", rest, o.base));
  }
  return true;
}

bool QZExchange::price_order(Run& run, Order& o) {
  auto log = logger("qzexchange");
  std::string no_price;  // why the ticker gives the order no price
  try {
    const Ticker t = read_with_tries(o.read_tries(), kStopLossReadPause, sleeper(), "ticker of " + o.pairname,
                                     [&] { return getoneticker(o.pairname); });
    o.curbid = t.bid;
    o.curask = t.ask;
    if (dbg_module_ >= 4) print(pyfmt("\nDBG  ticker data: curbid {}, curask {}", o.curbid, o.curask));
    no_price = quote_fault(o.side, o.curbid, o.curask);
  } catch (...) {
    const internal::Failure f = internal::current_failure();
    const std::string text = pyfmt("executeorders: got exception while fetching ticker for {}:", o.pairname);
    internal::report_failure(text, f);
    o.curbid = 0.0;
    o.curask = 0.0;
    no_price = "ticker not read - " + html_escape(f.text());
    o.ticker_read = false;
  }
  // A stop-loss sale takes its price from the book: the ticker only serves
  // its dust test, which without a ticker it is spared.
  if (o.stoploss_sale() && !o.ticker_read) {
    const std::string text = pyfmt(
        "sell order for {}: {} - selling at the order book's price, not judged dust", o.pairname, no_price);
    print("Warn - " + text);
    log->warn(text);
    no_price.clear();
  }
  // No price, no order: it is not sent this run, and the report says so (a
  // stop-loss sale must never vanish without a word); the list goes on.
  if (!no_price.empty()) {
    const std::string s_result = no_price_line(o.ordertype, o.pairname, no_price);
    log->warn(s_result);
    add_result(run, s_result);
    run.hold_back(o, HeldBackSale::Why::ticker, o.ticker_read ? "no price: " + no_price : "ticker not read");
    return false;
  }

  if (o.orderprice == 0.0) {
    if (o.side == Side::buy) o.orderprice = o.curbid;
    if (o.side == Side::sell) o.orderprice = o.curask;
    o.oneorder->orderprice = o.orderprice;
  }
  if (o.orderamount == 0.0 && o.side == Side::sell) {
    o.orderamount = o.onepair->getamount();
    o.oneorder->orderamount = o.orderamount;
  }
  if (o.orderamount == -1.0) {
    if (o.side == Side::buy) o.orderamount = o.ordercosts / o.curbid;
    if (o.side == Side::sell) o.orderamount = o.ordercosts / o.curask;
    o.oneorder->orderamount = o.orderamount;
  } else if (o.ordercosts == -1.0) {
    if (o.side == Side::buy) o.ordercosts = o.orderamount * o.curbid;
    if (o.side == Side::sell) o.ordercosts = o.orderamount * o.curask;
    o.oneorder->ordercosts = o.ordercosts;
  }
  if (dbg_module_ >= 4) {
    print(pyfmt("\nDBG  2. order '{}': {} {} with price {}, whole costs {}", o.ordertype,
                o.oneorder->orderamount, o.pairname, o.oneorder->orderprice, o.oneorder->ordercosts));
  }
  return true;
}

bool QZExchange::above_dust(Run& run, Order& o) {
  auto log = logger("qzexchange");
  // The order's value in USDT, in the pair's quote currency as the market
  // names it. A stop-loss order's price is in USDT whatever the pair: its
  // value is taken at the ticker's price, as the strategy's market sale.
  const std::string& quote = o.quote;
  const bool stoploss = o.origin == Origin::stoploss;
  const double dustprice = stoploss && quote != "USDT" ? o.curask : o.orderprice;
  bool judged = o.ticker_read;
  if (quote != "USDT" && !run.btc_fault.empty()) {
    // No BTC price, no value: a stop-loss sale is never judged dust on
    // it; any other order is not sent this run, and says why.
    if (!stoploss) {
      const std::string s_result = no_price_line(o.ordertype, o.pairname, run.btc_fault);
      log->warn(s_result);
      add_result(run, s_result);
      return false;
    }
    judged = false;
  }
  const double value = quote == "USDT" ? o.orderamount * dustprice : o.orderamount * dustprice * run.btcprice;
  if (judged && value <= dustlevel_) {
    const std::string text = pyfmt("- {} order for {} below dustlevel -> skipping", o.ordertype, o.pairname);
    if (!run.quiet) print(text);
    log->info(text);
    const std::string s_result =
        pyfmt("<b>cancelled</b> {} order for {} below dustlevel", o.ordertype, o.pairname);
    add_result(run, s_result);
    return false;
  }
  return true;
}

bool QZExchange::read_book(Run& run, Order& o) {
  auto log = logger("qzexchange");
  // A pair whose book was unusable earlier this run (logged once then).
  if (auto bad = run.bad_books.find(o.pairname); bad != run.bad_books.end()) {
    add_result(run, unusable_line(o.ordertype, o.pairname, bad->second));
    run.hold_back(o, HeldBackSale::Why::book, "order book unusable: " + bad->second);
    return false;
  }
  try {
    o.myorderbook =
        read_with_tries(o.read_tries(), kStopLossReadPause, sleeper(), "order book of " + o.pairname,
                        [&] { return myexchange_->fetch_order_book(o.pairname, 50); });
    if (dbg_module_ >= 4) {
      print(pyfmt("\nsize of orderbook asks: {}", o.myorderbook.asks.size()));
      print(pyfmt("size of orderbook bids: {}\n", o.myorderbook.bids.size()));
    }
  } catch (...) {
    const internal::Failure f = internal::current_failure();
    const std::string text = pyfmt("got exception while fetching orderbook for {}:", o.pairname);
    internal::report_failure(text, f);
    // Not sent, and said so: a stop-loss sale must not vanish unreported.
    add_result(run, pyfmt("{} order for {} cancelled - order book not read - {}", o.ordertype, o.pairname,
                          html_escape(f.text())));
    run.hold_back(o, HeldBackSale::Why::book, "order book not read");
    return false;
  }
  if (const std::string fault = orderbook_fault(o.myorderbook, o.side); !fault.empty()) {
    // A book without the order's side, crossed or with impossible levels
    // would price the order wrongly: no order for this pair this run, and
    // the other orders of the list go on.
    run.bad_books.emplace(o.pairname, fault);
    const std::string text =
        pyfmt("order book of {} unusable ({}) - no order for {} this run", o.pairname, fault, o.pairname);
    if (!run.quiet) print("Warn - " + text);
    log->warn(text);
    add_result(run, unusable_line(o.ordertype, o.pairname, fault));
    run.hold_back(o, HeldBackSale::Why::book, "order book unusable: " + fault);
    return false;
  }
  return true;
}

bool QZExchange::place_order(Run& run, Order& o) {
  try {
    if (o.side == Side::buy) buy_first_half(run, o);
    if (o.side == Side::sell) sell_first_half(run, o);
  } catch (...) {
    // One order's failure costs that order only. One that may be on the
    // exchange is still reported below, from what the exchange said.
    const internal::Failure f = internal::current_failure();
    const std::string text =
        pyfmt("got exception while handling the {} order for {}:", o.ordertype, o.pairname);
    internal::report_failure(text, f);
    if (!o.placement.was_sent()) {
      add_result(run, pyfmt("{} order for {} not sent - {}", o.ordertype, o.pairname, html_escape(f.text())));
      return false;
    }
  }
  return true;
}

bool QZExchange::report_order(Run& run, Order& o) {
  auto log = logger("qzexchange");
  o.balance_coin_old = o.balance_coin;

  // The order's line: for one that ended, its final report as the journal
  // keeps it; for the others, the venue's.
  const TrackedOrder* journaled = o.placement.key != 0 ? journal_.get(o.placement.key) : nullptr;
  const bool reported = journaled && journaled->ended() && !journaled->delivered;
  auto order_result = [&] {
    if (reported && owed_sale(*journaled) && refusals_.count(journaled->key) != 0) {
      // An owed stop-loss sale the exchange refused again: the trader
      // heard its words at the spell's first check and in the owed line;
      // the log keeps each retry's, and the chat has taken what it needs.
      logger("qzexchange")
          ->info(pyfmt("{} (the stop-loss sale is owed: said once)", strip_control(journaled->report)));
      journal_.note_delivered(journaled->key);
    } else if (reported) {
      add_result(run, journaled->report, journaled->key);
    } else if (const std::string s_result = venue_->result_line(run, o); !s_result.empty()) {
      add_result(run, s_result);
    }
  };
  if (!venue_->after_order(run, o)) {
    print("\nERROR - qzexchange:executeorders(): aborted - couldn't get exchange balances\n");
    // Every order is said, read after it or not: one that may be on the
    // exchange, and one that was not sent (a stop-loss sale must never
    // vanish without a word).
    log->error("executeorders: balances not read after the order: " +
               (reported ? journaled->report : venue_->result_line(run, o)));
    order_result();
    for (const std::string& line : o.locked) add_result(run, line);
    return false;
  }
  if (o.placement.fate_is_unknown()) {
    log->error(pyfmt("executeorders: {} order for {} sent, result unknown - order id {}", o.ordertype,
                     o.pairname, o.placement.shown_id()));
  }
  order_result();
  for (const std::string& line : o.locked) add_result(run, line);
  print(pyfmt("- coin amount now {} {}", o.onepair->getamount(), o.pairname));
  return true;
}

bool QZExchange::sell_again_after_funds(Run& run, Order& o, int resales) {
  // Ended at its placement as the bot's guess: refused for funds, and no
  // earlier copy of it found (one is looked up at every follow-up still).
  const TrackedOrder* placed = o.placement.key != 0 ? journal_.get(o.placement.key) : nullptr;
  if (!o.stoploss_sale() || !placed || placed->state != OrderState::never_found) return false;
  // The balances were read again after it (report_order): what is free now.
  const double free = venue_->free_coins(run, o);
  if (resales >= kStopLossResales || stopped() || !(free > 0.0)) return false;
  // The balance moved (an order placed on the exchange's site, a
  // withdrawal): what is free is sold now, not at the next run.
  const std::string text = pyfmt(
      "the {} order for {} was refused for funds - the balances read again show {:.10g} {} free: "
      "selling that now",
      o.ordertype, o.pairname, free, o.base);
  print("Warn - " + text);
  logger("qzexchange")->warn(text);
  o.oneorder->orderamount = 0.0;  // what is free, as the sale's steps size it
  return true;
}

bool QZExchange::not_sent_at_a_stop(Run& run, const Order& o) {
  // After a stop nothing more goes out; each order still says so.
  if (!stopped()) return false;
  const std::string s_result =
      pyfmt("{} order for {} not sent - the bot was stopped", o.ordertype, o.pairname);
  logger("qzexchange")->warn(s_result);
  add_result(run, s_result);
  return true;
}

double QZExchange::price_after_the_wait(const TradeOrder& order, Side side, double price) {
  const std::string& pairname = order.orderpairname;
  std::string why;
  try {
    const OrderBook book =
        read_with_tries(kStopLossReadTries, kStopLossReadPause, sleeper(), "order book of " + pairname,
                        [&] { return myexchange_->fetch_order_book(pairname, 50); });
    if (std::string fault = orderbook_fault(book, side); !fault.empty()) {
      why = "unusable (" + fault + ")";
    } else {
      const BookCheck walk = checkorderbook(book, order);
      // In a book thinner than the amount, a sale goes at the last level
      // read, as at its first placement.
      if (walk.newprice > 0.0) return walk.newprice;
      if (side == Side::sell) return book.bids.back()[0];
      why = pyfmt("too thin ({0:f} of {1:f})", walk.amount, order.orderamount);
    }
  } catch (...) {
    why = "not read (" + internal::current_failure().text() + ")";
  }
  const std::string text =
      pyfmt("order book of {} {} after the wait - the {} order goes out again at the price before it, {}",
            pairname, why, order.ordertype, price);
  print("Warn - " + text);
  logger("qzexchange")->warn(text);
  return price;
}

void QZExchange::buy_first_half(Run& run, Order& o) {
  TradeOrder& order = *o.oneorder;
  // Never spend more than the paying balance: keep a margin for fees.
  const bool usdt = o.quote == "USDT";
  const bool btc = o.quote == "BTC";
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
    internal::warn_not_placed(pyfmt("order book too thin ({0:f} of {1:f})", o.walk.amount, order.orderamount),
                              "buying", o.pairname);
    return;
  }
  if (o.walk.spread <= run.maxspread) {
    order.orderamount = order.ordercosts / newprice;
    if (dbg_module_ >= 4) {
      print(pyfmt("\nDBG  3. order '{}': {} {} with price {}, whole costs {}", o.ordertype, order.orderamount,
                  o.pairname, order.orderprice, order.ordercosts));
    }
    venue_->place(run, o, newprice);
  } else {
    internal::warn_not_placed(
        pyfmt("spread too big ({0:5.2f}%, limit {1:5.2f}%)", 100 * o.walk.spread, 100 * run.maxspread),
        "buying", o.pairname);
  }
}

void QZExchange::sell_first_half(Run& run, Order& o) {
  TradeOrder& order = *o.oneorder;
  if (o.is_btc) {
    o.balance_coin = run.balance_btc;
    if (o.orderamount >= o.balance_coin) {
      o.orderamount = 0.999 * o.balance_coin;
      order.orderamount = o.orderamount;
    }
  } else if (o.is_coin && venue_->sells_only_free()) {
    // What the venue cannot sell is not asked for.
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
  if (!(o.walk.newprice > 0.0) && o.origin == Origin::stoploss && o.walk.amount > 0.0) {
    // A stop-loss sale never sells nothing: in a book thinner than the
    // amount it sells what the levels read cover, at the last of them.
    internal::warn_not_placed(pyfmt("order book too thin ({0:f} of {1:f}) - selling what it covers",
                                    o.walk.amount, order.orderamount),
                              "selling", o.pairname);
    o.orderamount = o.walk.amount;
    order.orderamount = o.orderamount;
    o.walk.newprice = o.myorderbook.bids.back()[0];
  }
  const double newprice = o.walk.newprice;
  if (!(newprice > 0.0)) {
    o.book_short = true;
    internal::warn_not_placed(pyfmt("order book too thin ({0:f} of {1:f})", o.walk.amount, order.orderamount),
                              "selling", o.pairname);
    return;
  }
  if (o.walk.spread <= 1.5 * run.maxspread || o.origin == Origin::stoploss) {
    venue_->place(run, o, newprice);
  } else {
    internal::warn_not_placed(
        pyfmt("spread too big ({0:5.2f}%, limit {1:5.2f}%)", 100 * o.walk.spread, 100 * run.maxspread),
        "selling", o.pairname);
  }
}

}  // namespace qz
