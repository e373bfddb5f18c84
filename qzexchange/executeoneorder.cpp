// Places one limit order, classifies the answer, and looks at it once more
// after the configured wait. An order whose answer was lost is looked for by
// its client order id until the wait has passed.
#include <algorithm>

#include "qzexchange/internal/failure.h"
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

using json = nlohmann::ordered_json;

// The reply's key; a missing one fails (the classification reads without a test).
const json& at(const json& reply, const char* key) {
  if (!reply.is_object()) throw std::invalid_argument("order reply is no map");
  auto it = reply.find(key);
  if (it == reply.end()) throw std::invalid_argument(std::string("order reply has no '") + key + "'");
  return *it;
}

bool has(const json& reply, const char* key) { return reply.is_object() && reply.contains(key); }

}  // namespace

// Wraps the client's query by client order id for look_up_order. The lambda may hold its arguments
// by reference because it is only called before this method returns.
std::optional<OrderRecord> QZExchange::look_up_lost_order(const std::string& client_id,
                                                          const std::string& pairname,
                                                          std::int64_t waittime) {
  return look_up_order([&] { return myexchange_->fetch_order_by_client_id(client_id, pairname); },
                       "order " + client_id + " for " + pairname, waittime);
}

// Calls fetch until it returns a record or the wait is used up; every exception counts as "not
// found yet" and is only logged. The first try comes at once and the last after the full wait:
// with waittime 10 the tries fall at 0, 3, 6, 9 and 10 seconds, and with 0 there is a single one.
// Only the sleeps are counted, so slow requests lengthen the whole.
std::optional<OrderRecord> QZExchange::look_up_order(const std::function<OrderRecord()>& fetch,
                                                     const std::string& what, std::int64_t waittime) {
  auto log = logger("qzexchange");
  // An exchange may list a new order a little late: ask again every few
  // seconds until the configured wait has passed.
  double waited = 0.0;
  for (;;) {
    try {
      return fetch();
    } catch (...) {
      const internal::Failure f = internal::current_failure();
      log->warn("looking up " + what + ": " + f.text());
    }
    if (waited >= static_cast<double>(waittime)) return std::nullopt;
    // The last step is cut to what remains, so that the sleeps add up to waittime exactly and the
    // test above ends the loop.
    const double step = std::min(3.0, static_cast<double>(waittime) - waited);
    sleeper().sleep(step);
    waited += step;
  }
}

// Sends the order, sets mystate from the first answer, then refreshes it from one later fetch.
// Failures inside the outer try do not reach the caller: they are logged, printed and left in the
// returned state, which separates an order that was not sent from one whose fate is unknown.
TrackedOrder QZExchange::executeoneorder(const TradeOrder& oneorder, double newprice, QZPair& /*onepair*/) {
  // Read ahead of the try, so an exception here goes to the caller while nothing has been sent.
  const std::int64_t waittime = to_int(cfg("waittime"), "waittime");
  const std::string& pairname = oneorder.orderpairname;
  const std::string& ordertype = oneorder.ordertype;
  const double orderamount = oneorder.orderamount;
  auto log = logger("qzexchange");
  TrackedOrder p;
  p.pairname = pairname;
  p.side = ordertype == "sell" ? Side::sell : Side::buy;
  p.origin = oneorder.flags == TradeOrder::IMMEDIATELY ? Origin::stoploss : Origin::strategy;
  p.price = newprice;
  bool replied = false;
  try {
    json reply;
    if (ordertype == "buy" || ordertype == "sell") {
      std::string text = pyfmt("- sending {0:s} order: {1:f} {2:s} for price {3:f} - sum {4:f}", ordertype,
                               orderamount, pairname, newprice, orderamount * newprice);
      if (const std::string quote = quote_of(pairname); quote == "USDT") {
        text += " usdt";
      } else if (quote == "BTC") {
        text += " btc";
      }
      print(text);
      log->info(text);
      // From here on the exchange may hold the order, whatever happens next.
      p.state = OrderState::sent;
      p.sent_at = clock().now();
      try {
        reply = myexchange_->create_order(pairname, "limit", ordertype, orderamount, newprice);
      } catch (const OrderStateUnknown& e) {
        // The answer was lost: the order is looked for by the id it was sent
        // with, never sent again.
        p.client_id = e.client_order_id();
        log->error(
            pyfmt("got no answer for the {} order for {}: {}", ordertype, pairname, strip_control(e.what())));
        // This can block for the whole waittime. A record found here takes the place of the lost
        // answer and runs through the same classification below.
        std::optional<OrderRecord> found = look_up_lost_order(p.client_id, pairname, waittime);
        if (!found) {
          print(pyfmt("  result unknown - order id {}", p.client_id));
          p.state = OrderState::fate_unknown;
          return p;
        }
        reply = std::move(*found);
      } catch (...) {
        p.state = OrderState::not_sent;  // the exchange refused it, or surely never got it
        throw;
      }
      // From here on the exchange is known to have the order, so a later failure to read the
      // answer ends as fate_unknown, not as not_sent.
      replied = true;
    } else {
      throw std::invalid_argument(pyfmt("order type '{}' is neither buy nor sell: nothing sent", ordertype));
    }
    log->info(internal::record_text(reply));
    if (has(reply, "id")) p.id = internal::order_id_of(reply["id"]);
    // A missing status becomes a JSON null, which equals neither text below and so ends in the
    // unknown branch.
    const json status = has(reply, "status") ? reply["status"] : json();
    if (status == "open") {
      // An open order must carry the key "filled", though its value may be null; without the key,
      // at() throws and the outer handler takes over.
      const json& filled = at(reply, "filled");
      if (filled.is_null() || internal::record_number(filled, "filled") == 0.0) {
        print("  order open and waiting for fullfillment");
        p.mystate = State::ORDEROPEN;
      } else if (internal::record_number(filled, "filled") <
                 internal::record_number(at(reply, "amount"), "amount")) {
        print("  order filled partially");
        p.mystate = State::ORDERPARTIALLY;
      }
    } else if (status == "closed") {
      // A closed order that filled only in part, say 0.4 of 1.5, gets no state here and is printed
      // as unknown.
      if (internal::record_number(at(reply, "filled"), "filled") ==
          internal::record_number(at(reply, "amount"), "amount")) {
        print("  order filled completely");
        p.mystate = State::ORDERFILLED;
      }
    }
    if (p.mystate == State::NOTHING) {
      print("  unknown order state:");
      print(internal::record_text(reply));
    }
    internal::read_record(reply, p);

    // The second look needs the exchange's id and is skipped for an order already filled, which
    // saves the wait.
    if (p.mystate != State::ORDERFILLED && has(reply, "id")) {
      const std::string myorderid = p.id;
      sleeper().sleep(static_cast<double>(waittime));
      try {
        reply = myexchange_->fetch_order(myorderid, pairname);
        log->info(internal::record_text(reply));
        print(pyfmt("\n  result of fetchOrder after {} secs:", waittime));
        print(internal::record_text(reply));
        if (has(reply, "filled") && has(reply, "amount") && !reply["filled"].is_null() &&
            internal::record_number(reply["filled"], "filled") ==
                internal::record_number(reply["amount"], "amount")) {
          p.mystate = State::ORDERFILLED;
        }
        internal::read_record(reply, p);
        // Catches fills that came during the wait: an order open with 0 filled at first and 0.5 of
        // 1.5 now moves to partly filled.
        if (p.mystate == State::ORDEROPEN && p.status == "open" && p.filled > 0.0) {
          p.mystate = State::ORDERPARTIALLY;
        }
        if (has(reply, "filled")) p.filled = internal::record_number(reply["filled"], "filled");
      } catch (...) {
        // Handled here so that a failed second look does not reach the outer handler, which would
        // reset mystate and mark an order the exchange has answered for as fate_unknown.
        const internal::Failure f = internal::current_failure();
        log->error("got exception fetching order - no problem, only info - " + f.text());
      }
    }
  } catch (...) {
    const internal::Failure f = internal::current_failure();
    const std::string text = pyfmt("got exception while sending {} order:", ordertype);
    log->error(text + " " + f.text());
    print("\n" + text);
    print(f.kind);
    print(f.message);
    p.mystate = State::NOTHING;
    // The exchange took the order but its answer could not be read.
    if (replied) p.state = OrderState::fate_unknown;
  }
  // Only a state still at sent is derived from the status; not_sent and fate_unknown, set above,
  // must survive.
  if (p.state == OrderState::sent) p.state = state_of_status(p.status, p.filled);
  return p;
}

}  // namespace qz
