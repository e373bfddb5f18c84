// Places one limit order: written down first, then sent with the client id
// the journal gave it, its answer taken through the journal, and looked at
// once more after the configured wait. An order whose answer was lost is
// looked for by its client order id until the wait has passed.
#include <algorithm>
#include <cmath>

#include "qzexchange/internal/failure.h"
#include "qzexchange/internal/order_lines.h"
#include "qzexchange/internal/order_record.h"
#include "qzexchange/qzexchange.h"
#include "qzhelper/clock.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

using internal::whole_seconds;

// What the placement's answer made of the order, on the console: its state
// as the answer tells it.
void print_placed(const TrackedOrder& o, const Transition& t, const OrderRecord& reply) {
  if (t.bad.empty()) {
    if (o.state == OrderState::open) {
      print("  order open and waiting for fullfillment");
      return;
    }
    if (o.state == OrderState::partly_filled) {
      print("  order filled partially");
      return;
    }
    if (o.state == OrderState::filled && o.filled == o.amount) {
      print("  order filled completely");
      return;
    }
  }
  print("  unknown order state:");
  print(internal::record_text(reply));
}

}  // namespace

OrderRecord QZExchange::fetch_record(const TrackedOrder& order) {
  try {
    return order.id.empty() ? myexchange_->fetch_order_by_client_id(order.client_id, order.pairname)
                            : myexchange_->fetch_order(order.id, order.pairname);
  } catch (const OrderNotFound&) {
    // KuCoin knows only active orders by client id, and a purged order
    // leaves the records: the history decides before "no such order" counts.
    if (std::optional<OrderRecord> found = find_in_history(order)) return std::move(*found);
    throw;
  }
}

std::optional<OrderRecord> QZExchange::find_in_history(const TrackedOrder& order) {
  if (!(order.sent_at > 0.0) || (order.client_id.empty() && order.id.empty())) return std::nullopt;
  // The history is on the exchange's clock: this computer's may be hours
  // off it, and may have been set since the order was sent. The time sent
  // on the exchange's clock as measured then; for an order sent without
  // it, this computer's time shifted by today's offset.
  const auto since = order.sent_on_exchange > 0.0
                         ? static_cast<std::int64_t>((order.sent_on_exchange - kHistoryMargin) * 1000.0)
                         : static_cast<std::int64_t>((order.sent_at - kHistoryMargin) * 1000.0) +
                               myexchange_->time_offset_ms().value_or(0);
  // Searched page by page: a long history is read only up to the order.
  std::optional<OrderRecord> found =
      myexchange_->find_placed_in_history(order.pairname, since, order.id, order.client_id);
  if (found) {
    logger("qzexchange")
        ->info(pyfmt("the {} order {} for {} found in the exchange's order history", side_text(order.side),
                     order.shown_id(), strip_control(order.pairname)));
  }
  return found;
}

std::optional<OrderRecord> QZExchange::copy_of_refused(std::int64_t key, std::int64_t waittime,
                                                       const std::string& why, const ReportMaker& report) {
  // An exchange may not know a new order for a moment (its look-ups and its
  // history alike): one "no such order" tells nothing.
  std::optional<OrderRecord> found = look_up_order(key, waittime);
  if (found) return found;
  const TrackedOrder& o = *journal_.get(key);
  const std::string text = pyfmt(
      "the {} order {} for {} was refused ({}), and the exchange may hold an earlier copy of it: looked up "
      "at every follow-up until it turns up",
      side_text(o.side), o.client_id, strip_control(o.pairname), why);
  print("Warn - " + text);
  logger("qzexchange")->warn(text);
  apply(key, OrderEvent::without_record(OrderEvent::Kind::refused_in_doubt, why), report);
  return std::nullopt;
}

std::optional<OrderRecord> QZExchange::look_up_order(std::int64_t key, std::int64_t waittime) {
  auto log = logger("qzexchange");
  // An exchange may list a new order a little late: asked again until the
  // configured wait has passed. A stop ends the look-ups: the order stays
  // followed, and the next start looks it up.
  std::optional<OrderRecord> found;
  ask_again_until(waittime, /*at_once=*/true, [&] {
    const TrackedOrder o = *journal_.get(key);
    try {
      found = fetch_record(o);
      return true;
    } catch (...) {
      const internal::Failure f = internal::current_failure();
      log->warn(pyfmt("looking up the {} order {} for {}: {}", side_text(o.side), o.shown_id(),
                      strip_control(o.pairname), f.text()));
      return false;
    }
  });
  return found;
}

bool QZExchange::ask_again_until(std::int64_t waittime, bool at_once, const std::function<bool()>& ask) {
  double waited = 0.0;
  for (bool first = true;; first = false) {
    if (!first || !at_once) {
      if (waited >= static_cast<double>(waittime)) return false;
      const double step = std::min(3.0, static_cast<double>(waittime) - waited);
      if (!pause(step)) return false;
      waited += step;
    }
    if (ask()) return true;
  }
}

Transition QZExchange::apply(std::int64_t key, const OrderEvent& e, const ReportMaker& report) {
  return journal_.apply(key, e, report);
}

QZExchange::PlacementRules QZExchange::strategy_rules(const TradeOrder& oneorder, const TrackedOrder& o,
                                                      std::int64_t waittime) {
  PlacementRules rules;
  rules.waittime = waittime;
  rules.rate_report = [](const TrackedOrder& t, double wait, const std::string& words) {
    return OrderReport{"[EURO]", pyfmt("{0:s} order for {1:s} didn't work - the exchange refused it for the "
                                       "request rate{2:s} and asks to wait {3:s} s",
                                       side_text(t.side), t.pairname, words, whole_seconds(wait))};
  };
  if (o.origin == Origin::stoploss) {
    // A stop-loss sale waits what the exchange asks and goes out again
    // with the same client id (a copy the exchange booked after all is
    // then refused as a duplicate and looked up); at the next run the
    // coins would have gone unprotected for an hour. A longer wait (a ban)
    // is not waited out within the run, nor short ones past the
    // stop-loss's budget.
    rules.wait_out_rate = [this, &oneorder, o](const std::string& refusal, double wait, double before,
                                               bool& was_stopped) -> std::optional<double> {
      if (stopped() || !stoploss_rate_wait(wait)) return std::nullopt;
      const std::string text = pyfmt(
          "the exchange refused the {} order for {} for the request rate ({}) - sending it again in {} s",
          side_text(o.side), o.pairname, strip_control(refusal), whole_seconds(wait));
      print("Warn - " + text);
      logger("qzexchange")->warn(text);
      if (!pause(wait)) {
        // Stopped during the wait: nothing more goes out, and the sale
        // ends as not placed (the next start's stop-loss sells anew).
        const std::string stopped = pyfmt(
            "the bot was stopped while the {} order for {} waited for the request rate - not sent again",
            side_text(o.side), o.pairname);
        print("Warn - " + stopped);
        logger("qzexchange")->warn(stopped);
        apply(o.key, OrderEvent::without_record(OrderEvent::Kind::refused, stopped),
              [](const TrackedOrder& t) {
                return OrderReport{"[EURO]",
                                   pyfmt("{0:s} order for {1:s} didn't work - the exchange refused it for "
                                         "the request rate, and the bot was stopped before it went out "
                                         "again",
                                         side_text(t.side), t.pairname)};
              });
        was_stopped = true;
        return std::nullopt;
      }
      // The book may have moved while the sale waited.
      const double again = price_as_sent(o.pairname, price_after_the_wait(oneorder, o.side, before));
      if (again != before) {
        journal_.note_price(o.key, again);
        const std::string resend = pyfmt("- sending {0:s} order again: {1:f} {2:s} for price {3:f}",
                                         side_text(o.side), o.amount, o.pairname, again);
        print(resend);
        logger("qzexchange")->info(resend);
      }
      return again;
    };
  }
  rules.in_doubt_report = [](const std::string& why) -> ReportMaker {
    return [why](const TrackedOrder& t) {
      return OrderReport{"[EURO]", pyfmt("{0:s} order for {1:s} refused ({2:s}) - the exchange may hold an "
                                         "earlier copy of it: looked up until it turns up, id {3:s}",
                                         side_text(t.side), t.pairname, html_escape(why), t.client_id)};
    };
  };
  return rules;
}

TrackedOrder QZExchange::executeoneorder(const TradeOrder& oneorder, double newprice, QZPair& /*onepair*/) {
  const std::int64_t waittime = to_int(cfg("waittime"), "waittime");
  const std::string& pairname = oneorder.orderpairname;
  const std::string& ordertype = oneorder.ordertype;
  const double orderamount = oneorder.orderamount;
  auto log = logger("qzexchange");
  TrackedOrder p;
  p.pairname = pairname;
  const std::optional<Side> side = oneorder.side();
  p.side = side.value_or(Side::buy);
  p.origin = origin_of(oneorder);
  p.price = newprice;
  p.amount = orderamount;
  std::int64_t key = 0;
  // The order as the journal holds it now (as begun when nothing was written).
  auto current = [&] {
    const TrackedOrder* o = key != 0 ? journal_.get(key) : nullptr;
    return o ? *o : p;
  };
  try {
    if (!side)
      throw std::invalid_argument(pyfmt("order type '{}' is neither buy nor sell: nothing sent", ordertype));
    std::string text = pyfmt("- sending {0:s} order: {1:f} {2:s} for price {3:f} - sum {4:f}", ordertype,
                             orderamount, pairname, newprice, orderamount * newprice);
    if (const std::string quote = quote_of(pairname); quote == "USDT") {
      text += " usdt";
    } else if (quote == "BTC") {
      text += " btc";
    }
    print(text);
    log->info(text);
    // Written down before it leaves: from here on a kill loses nothing. An
    // order that cannot be written down is not sent.
    p.sent_at = clock().now();
    as_sent(p);
    key = journal_.begin(p).key;
    const std::string client_id = current().client_id;
    const PlacementRules rules = strategy_rules(oneorder, current(), waittime);
    const PlacementAnswer answer = send_placement(key, rules);
    switch (answer.kind) {
      case PlacementAnswer::Kind::refused: {
        const std::string text = pyfmt("got exception while sending {} order:", ordertype);
        const internal::Failure f{answer.failure_kind, answer.failure_message};
        // An owed stop-loss sale refused again: the trader was told once.
        if (owed_sale(current())) {
          log->error(text + " " + f.text());
        } else {
          internal::report_failure(text, f);
        }
        return current();
      }
      case PlacementAnswer::Kind::stopped:
      case PlacementAnswer::Kind::in_doubt:
        return current();
      case PlacementAnswer::Kind::lost:
        print(pyfmt("  result unknown - order id {}", client_id));
        return current();
      case PlacementAnswer::Kind::record:
        break;
    }
    if (answer.copy_found) {
      log->warn(
          pyfmt("the {} order for {} was refused ({}), but the exchange holds it: an earlier copy of it",
                ordertype, pairname, answer.failure_message));
    }
    OrderRecord reply = answer.record;
    log->info(internal::record_text(reply));
    const Transition placed = apply(key, OrderEvent::placed(reply));
    print_placed(current(), placed, reply);

    // Not ended by its answer: looked at once more after the wait.
    if (!current().ended()) {
      // A stop ends the wait: the order is looked at at once.
      pause(static_cast<double>(waittime));
      try {
        reply = fetch_record(current());
        log->info(internal::record_text(reply));
        print(pyfmt("\n  result of fetchOrder after {} secs:", waittime));
        print(internal::record_text(reply));
        apply(key, OrderEvent::looked_up(reply));
      } catch (...) {
        const internal::Failure f = internal::current_failure();
        log->error("got exception fetching order - no problem, only info - " + f.text());
      }
    }
  } catch (const JournalWriteError&) {
    throw;  // nothing was sent: the executor says why
  } catch (...) {
    const internal::Failure f = internal::current_failure();
    const std::string text = pyfmt("got exception while sending {} order:", ordertype);
    internal::report_failure(text, f);
  }
  return current();
}

}  // namespace qz
