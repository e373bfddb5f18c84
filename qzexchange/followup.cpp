// The orders the account follows: those it left open or whose answer was
// lost, and those the exchange listed open at the start. The result lines of
// orders the exchange holds, the look-ups of each later run until every such
// order's fate is known and reported once, and the guard that keeps a second
// order of the same side off a coin meanwhile.
#include <algorithm>

#include "qzexchange/internal/failure.h"
#include "qzexchange/internal/order_lines.h"
#include "qzexchange/internal/order_record.h"
#include "qzexchange/qzexchange.h"
#include "qzhelper/clock.h"
#include "qzhelper/console.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {
using json = nlohmann::ordered_json;
}  // namespace

void QZExchange::set_order_store(OrderStore* store) {
  // Paper mode places nothing on the exchange: there is nothing to follow.
  if (!papermode_) tracker_.restore(store);
}

bool QZExchange::adopt_pair(const std::string& pairname) {
  auto log = logger("qzexchange");
  std::vector<OrderRecord> records;
  try {
    records = myexchange_->fetch_open_orders(pairname);
  } catch (...) {
    const internal::Failure f = internal::current_failure();
    log->warn(pyfmt("listing the open orders of {}: {} - asked again at the next run", pairname, f.text()));
    return false;
  }
  for (const OrderRecord& record : records) {
    TrackedOrder t;
    try {
      internal::read_record(record, t);
    } catch (...) {
      // The amounts it cannot tell are taken as none: the order is still
      // followed, and its look-ups tell the rest.
      log->warn(pyfmt("reading an open order of {}: {}", pairname, internal::current_failure().text()));
    }
    const json side = record.is_object() ? record.value("side", json()) : json();
    if (t.id.empty() || (side != "buy" && side != "sell")) {
      log->warn(pyfmt("an open order of {} cannot be followed: {}", pairname,
                      strip_control(record.dump(-1, ' ', false, json::error_handler_t::replace))));
      continue;
    }
    if (TrackedOrder* known = tracker_.find(t.id, t.client_id)) {
      // Kept from before the restart (its origin with it); a lost answer's
      // order now has its id.
      if (known->id.empty()) {
        known->id = t.id;
        tracker_.keep();
      }
      continue;
    }
    t.pairname = pairname;
    t.side = *side_of(side.get<std::string>());
    t.origin = starts_with(t.client_id, kClientIdPrefix) ? Origin::bot : Origin::outside;
    t.status.clear();
    t.cost = 0.0;
    const json price = record.value("price", json());
    t.price = price.is_number() ? price.get<double>() : 0.0;
    const json created = record.value("timestamp", json());
    // The exchange's own creation time stands for "sent"; without one, now.
    t.sent_at =
        created.is_number() && created.get<double>() > 0.0 ? created.get<double>() / 1000.0 : clock().now();
    const std::string text =
        pyfmt("following the {} order {} for {}, open on the exchange{}", side_text(t.side), t.id, pairname,
              t.bots_own() ? "" : " (placed outside the bot)");
    print("- " + text);
    log->info(text);
    tracker_.follow(std::move(t));
  }
  return true;
}

void QZExchange::adopt_open_orders(const std::vector<std::string>& pairnames) {
  if (papermode_) return;
  for (const std::string& pairname : pairnames) {
    if (!adopt_pair(pairname)) unlisted_.push_back(pairname);
  }
}

std::vector<std::string> QZExchange::followup_orders() {
  std::vector<std::string> lines;
  if (papermode_) return lines;
  std::erase_if(unlisted_, [this](const std::string& pairname) { return adopt_pair(pairname); });
  if (tracker_.empty()) return lines;
  auto log = logger("qzexchange");
  std::vector<TrackedOrder> still;
  bool changed = false;
  for (TrackedOrder t : tracker_.orders()) {
    const std::string side = side_text(t.side);
    OrderRecord record;
    try {
      record = t.id.empty() ? myexchange_->fetch_order_by_client_id(t.client_id, t.pairname)
                            : myexchange_->fetch_order(t.id, t.pairname);
    } catch (const OrderNotFound&) {
      // An exchange may list a new order a little late, never this late.
      const bool given_up = clock().now() - t.sent_at >= not_taken_after;
      if (t.id.empty()) {
        // Never seen on the exchange: the order was not taken.
        if (given_up) {
          lines.push_back(pyfmt("{0:s} order for {1:s} not taken by the exchange, id {2:s}", side, t.pairname,
                                t.client_id));
          log->info(lines.back());
          continue;
        }
        log->info(pyfmt("looking up the {} order {} for {}: not found yet", side, t.client_id, t.pairname));
        still.push_back(t);
        continue;
      }
      // The exchange took it and no longer keeps it (cancelled by hand and
      // purged, or archived): its fate cannot be read any more, and
      // following it would keep its side of the coin blocked for good. The
      // balances tell what it left.
      if (given_up) {
        lines.push_back(
            pyfmt("{0:s} order for {1:s} no longer known to the exchange, id {2:s}", side, t.pairname, t.id));
        log->warn(lines.back());
        continue;
      }
      log->error(
          pyfmt("looking up the {} order {} for {}: the exchange does not know it", side, t.id, t.pairname));
      still.push_back(t);
      continue;
    } catch (...) {
      // Asked again at the next run.
      const internal::Failure f = internal::current_failure();
      log->warn(pyfmt("looking up the {} order {} for {}: {}", side, t.shown_id(), t.pairname, f.text()));
      still.push_back(t);
      continue;
    }
    // The order as this record tells it: what the record does not say is
    // not known now (no status, nothing filled), but for the amount placed.
    TrackedOrder now;
    try {
      internal::read_anew(record, t, 0.0, now);
    } catch (...) {
      // A record that cannot be read tells nothing of the order's fate: it is
      // asked for again at the next run.
      const internal::Failure f = internal::current_failure();
      log->warn(pyfmt("reading the {} order {} for {}: {}", side, t.shown_id(), t.pairname, f.text()));
      still.push_back(t);
      continue;
    }
    const bool was_unknown = t.id.empty();
    if (t.id != now.id) {
      t.id = now.id;
      changed = true;
    }
    if (now.status == "open") {
      // Said once when the lost answer's order turns up; otherwise silent
      // until the order ends.
      if (was_unknown) lines.push_back(internal::order_line(now, quote_of(t.pairname), t.price));
      if (now.filled != t.filled) {
        t.filled = now.filled;
        t.state = state_of_status(now.status, t.filled);
        changed = true;
      }
      still.push_back(t);
      continue;
    }
    now.state = state_of_status(now.status, now.filled);
    lines.push_back(internal::order_line(now, quote_of(t.pairname), t.price));
    log->info(lines.back());
    if (now.filled > 0.0) {
      const double mean = now.mean_price();
      tracker_.add_late_fill({t.pairname, t.side, now.filled, mean > 0.0 ? mean : t.price});
    }
  }
  tracker_.replace(std::move(still), changed);
  if (results_on_console_)
    for (const std::string& line : lines) print("- " + line);
  return lines;
}

}  // namespace qz
