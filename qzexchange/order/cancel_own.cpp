// Before a stop-loss sale: the bot's own open orders that lock what it sells
// are cancelled (a limit sale left open when the price moved away would else
// keep the coins from the stop-loss; a pending buy would spend the BTC being
// sold), each cancel's answers taken through the journal (as the chat's
// /delorder takes them), and the balances are read again, confirmed or not.
// The user's own orders (typed in the chat or placed on the exchange's site)
// are left standing.
#include <algorithm>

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

namespace {

// Taken back for a stop-loss sale: the orders of the bot's own paths, and
// those its client-id prefix names as the bot's (no record says which path).
bool cancellable(const TrackedOrder& t) {
  return t.origin == Origin::strategy || t.origin == Origin::stoploss || t.origin == Origin::bot;
}

}  // namespace

CancelOutcome QZExchange::cancel_followed(std::int64_t key, bool for_stoploss) {
  const std::int64_t waittime = to_int(cfg("waittime"), "waittime");
  const TrackedOrder t = *journal_.get(key);
  CancelOutcome out;
  // Its record is read at once when the cancel's answer ended it without
  // telling what it filled (KuCoin's names only the order), or when the
  // cancel was refused (the order may have ended meanwhile) or not answered.
  bool look_now = true;
  for (;;) {
    try {
      // An order whose answer was lost is named by the client id it was sent with.
      out.answer = t.id.empty() ? myexchange_->cancel_order_by_client_id(t.client_id, t.pairname)
                                : myexchange_->cancel_order(t.id, t.pairname);
      const Transition c = apply(key, OrderEvent::cancel_answer(*out.answer));
      if (!c.bad.empty()) out.why = "the cancel's answer is unreadable: " + html_escape(c.bad);
      out.end_untold = c.end_untold;
      look_now = c.end_untold || !c.bad.empty();
    } catch (...) {
      const internal::Failure f = internal::current_failure();
      out.failure_kind = f.kind;
      out.failure_message = f.message;
      out.why = html_escape(f.text());
      if (for_stoploss && f.kind == "RateLimitExceeded" && !stopped()) {
        // Refused before it was looked at: the stop-loss asks again after
        // the wait, as for its sale, or the coins stay locked for an hour.
        const double wait = std::max(0.0, exchange_wait_until().value_or(clock().now()) - clock().now());
        if (stoploss_rate_wait(wait)) {
          const std::string text = pyfmt(
              "the exchange refused the cancel of the {} order {} for {} for the request rate - asking again "
              "in {} s",
              side_text(t.side), t.shown_id(), t.pairname, internal::whole_seconds(wait));
          print("Warn - " + text);
          logger("qzexchange")->warn(text);
          if (pause(wait)) {
            out = CancelOutcome{};
            continue;
          }
        }
      }
    }
    break;
  }
  // An answer that still says "open": asked again until the order ends or
  // the configured wait has passed (a stop: the order stays followed).
  if (!journal_.get(key)->ended()) {
    ask_again_until(waittime, look_now, [&] {
      look_up(key, /*count_not_found=*/false);
      return journal_.get(key)->ended();
    });
  }
  if (out.why.empty() && !out.end_untold && !journal_.get(key)->ended())
    out.why = pyfmt("still open {} s after the cancel", waittime);
  return out;
}

void QZExchange::free_what_cancels_freed(Run& run, const std::vector<std::int64_t>& asked) {
  for (std::int64_t key : asked) {
    const TrackedOrder& t = *journal_.get(key);
    // Only an end the exchange stated tells the order's last fill.
    if (t.state != OrderState::cancelled && t.state != OrderState::expired) continue;
    const double rest = t.amount - t.filled;
    // A sale locked coins, a buy what it pays with.
    const std::string currency = t.side == Side::sell ? base_of(t.pairname) : quote_of(t.pairname);
    const double freed = t.side == Side::sell ? rest : rest * t.price;
    auto it = run.mybalances.find(currency);
    if (it == run.mybalances.end() || !(freed > 0.0)) continue;
    // Never more than the balances show locked: balances read before the
    // order was placed hold its coins as free already.
    BalanceEntry& entry = it.value();
    const double moved = std::min(freed, entry.used);
    if (!(moved > 0.0)) continue;
    entry.free += moved;
    entry.used -= moved;
    logger("qzexchange")
        ->info(pyfmt("{} order {} for {} cancelled: {:.10g} {} free again", side_text(t.side), t.shown_id(),
                     t.pairname, moved, currency));
  }
  take_balances(run);
}

bool QZExchange::cancel_own_orders(Run& run, const Order& o) {
  auto log = logger("qzexchange");
  bool asked_any = false;
  std::vector<std::int64_t> asked;  // the orders this sale's cancels asked for
  run.cancels_unconfirmed.erase(o.pairname);
  for (const TrackedOrder& t : journal_.active()) {
    // What locks the coin sold: the pair's own orders, and buys paying with it.
    const bool locks = t.pairname == o.pairname || (t.side == Side::buy && quote_of(t.pairname) == o.base);
    if (!cancellable(t) || !locks) continue;
    const std::string side = side_text(t.side);
    if (t.id.empty() && t.client_id.empty()) {
      // Nothing names it on the exchange.
      const std::string line = pyfmt(
          "{} order for {}: not cancelled before the stop-loss sale - neither its id nor its client id is "
          "known",
          side, t.pairname);
      log->error(line);
      add_result(run, line);
      continue;
    }
    run.cancels_asked.insert(t.key);
    asked.push_back(t.key);
    asked_any = true;
    const CancelOutcome c = cancel_followed(t.key, /*for_stoploss=*/true);
    const TrackedOrder& now = *journal_.get(t.key);
    if (now.ended()) {
      log->info("cancelled for the stop-loss sale: " + now.report);
      add_result(run, now.report, now.key);
      continue;
    }
    // Still followed: its end is reported when a look-up reads it.
    run.cancels_unconfirmed.insert(o.pairname);
    std::string line;
    if (c.end_untold) {
      line = pyfmt(
          "{} order for {}: order {} cancelled for the stop-loss sale, what it filled is not read yet - "
          "followed until it is",
          side, t.pairname, t.shown_id());
    } else {
      line = pyfmt("{} order for {}: order {} not cancelled before the stop-loss sale - {}", side, t.pairname,
                   t.shown_id(), c.why);
    }
    log->error(line);
    add_result(run, line);
  }
  // What the cancelled orders filled sets the buy price, once.
  book_buy_prices(*run.pairsdict, [&run] { return run.btc_price(); });
  if (!asked_any) return true;
  // What the cancels freed is free now, confirmed or not: the balances say
  // how much, and the sale sells that. Without them the journal tells it.
  if (!read_balances_with_tries(run)) {
    free_what_cancels_freed(run, asked);
    return false;
  }
  take_balances(run);
  if (auto pair = run.pairsdict->find(o.pairname); pair != run.pairsdict->end() && !o.is_btc)
    pair.value().setamount(internal::held_of(run.mybalances, o.base));
  return true;
}

}  // namespace qz
