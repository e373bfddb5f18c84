// The account's orders after their placement: the journal taken back at the
// start, the open-order listing of every run and of the start (the user's
// orders written down when first seen), the look-ups of every order still to
// be followed or given up on by the bot's own judgement, the final reports
// of those that ended, and the buy price set from what buys filled.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qzexchange/internal/failure.h"
#include "qzexchange/internal/order_lines.h"
#include "qzexchange/internal/order_record.h"
#include "qzexchange/order/order_transition.h"
#include "qzexchange/order/record_facts.h"
#include "qzexchange/qzexchange.h"
#include "qzhelper/clock.h"
#include "qzhelper/console.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

OrderReport QZExchange::final_report(const TrackedOrder& order) const {
  const std::string side = side_text(order.side);
  if (order.state == OrderState::no_longer_known) {
    // The exchange took it and no longer keeps it (cancelled by hand and
    // purged, or archived): the balances tell what it left.
    return {"[EURO]", pyfmt("{0:s} order for {1:s} no longer known to the exchange, id {2:s}", side,
                            order.pairname, order.id)};
  }
  if (order.state == OrderState::never_found) {
    return {"[EURO]", pyfmt("{0:s} order for {1:s} not taken by the exchange, id {2:s}", side, order.pairname,
                            order.client_id)};
  }
  if (order.state == OrderState::not_placed)
    return {"[EURO]", internal::not_done_line(side, order.pairname, false, false, false)};
  return {"[EURO]", internal::order_line(order, quote_of(order.pairname), order.price)};
}

void QZExchange::set_order_store(OrderStore* store) {
  // The kept orders' windows are measured on the exchange's clock: read
  // before any of them is decided (unread, they all stay as they are).
  myexchange_->known_time_offset_ms();
  journal_.open(store);
}

Transition QZExchange::look_up(std::int64_t key, bool count_not_found, const ReportMaker& report) {
  auto log = logger("qzexchange");
  const TrackedOrder t = *journal_.get(key);
  const std::string side = side_text(t.side);
  // An order given up on is asked whether it turned up after all: only a
  // record says something, and the log hears of it at debug level.
  const bool given_up = t.guessed_end();
  OrderRecord record;
  try {
    record = fetch_record(t);
  } catch (const OrderNotFound& e) {
    if (given_up) {
      // A buy that holds the next of its pair back while the exchange may
      // hold an earlier copy of it: the look-ups that find none are counted.
      if (!count_not_found || !journal_.refused_in_doubt(t) || !journal_.buy_in_doubt(t)) return {};
      log->info(
          pyfmt("looking up the {} order {} for {}, refused as possibly a second copy: the exchange "
                "knows no copy of it ({} look-ups since)",
                side, t.shown_id(), t.pairname, t.not_found + 1));
      const Transition counted = apply(
          key, OrderEvent::without_record(OrderEvent::Kind::not_found, strip_control(e.what())), report);
      // The next look-up between the runs is spaced from this one.
      doubt_looked_at_[key] = clock().monotonic();
      return counted;
    }
    // An exchange may list a new order a little late, and may answer "no
    // such order" for one it holds: only look-ups that say so again and
    // again over a span end it.
    log->warn(pyfmt("looking up the {} order {} for {}: the exchange does not know it ({} look-ups in a row)",
                    side, t.shown_id(), t.pairname, t.not_found + (count_not_found ? 1 : 0)));
    if (!count_not_found) return {};
    // A buy whose answer was lost is looked up between the runs too: the
    // next of those is spaced from this one.
    if (doubt_to_look_up(t)) doubt_looked_at_[key] = clock().monotonic();
    return apply(key, OrderEvent::without_record(OrderEvent::Kind::not_found, strip_control(e.what())),
                 report);
  } catch (...) {
    // Asked again later.
    const internal::Failure f = internal::current_failure();
    const std::string text =
        pyfmt("looking up the {} order {} for {}: {}", side, t.shown_id(), t.pairname, f.text());
    if (given_up) {
      log->debug(text);
      return {};
    }
    log->warn(text);
    return apply(key, OrderEvent::without_record(OrderEvent::Kind::no_answer, f.text()), report);
  }
  return apply(key, OrderEvent::looked_up(record), report);
}

bool QZExchange::list_into_journal(std::vector<std::int64_t>& shown) {
  auto log = logger("qzexchange");
  std::vector<OrderRecord> records;
  try {
    records = myexchange_->fetch_all_open_orders();
  } catch (...) {
    const internal::Failure f = internal::current_failure();
    log->warn("listing the open orders: " + f.text() + " - asked again at the next run");
    return false;
  }
  for (const OrderRecord& record : records) {
    const RecordFacts f = record_facts(record);
    const std::string& id = f.id;
    const std::string& client_id = f.client_id;
    const std::string& pairname = f.symbol;
    if (const TrackedOrder* known = journal_.find(pairname, id, client_id)) {
      // Written down already (an ended one that a lagging listing still
      // shows is not taken from it; one given up on is the bot's again).
      shown.push_back(known->key);
      apply(known->key, OrderEvent::listed(record));
      continue;
    }
    if (std::find(traded_.begin(), traded_.end(), pairname) == traded_.end()) continue;
    if (id.empty() || !f.side) {
      log->warn(pyfmt("an open order of {} cannot be followed: {}", strip_control(pairname),
                      internal::record_text(record)));
      continue;
    }
    TrackedOrder t;
    t.id = id;
    t.client_id = client_id;
    t.pairname = pairname;
    t.side = *f.side;
    t.origin = starts_with(client_id, kClientIdPrefix) ? Origin::bot : Origin::outside;
    t.price = f.price.value_or(0.0);
    // The exchange's own creation time stands for "sent" (and is on the
    // exchange's clock already, where its history is searched); without
    // one, now (the journal stamps it on the exchange's clock).
    if (f.created_ms && *f.created_ms > 0.0) {
      t.sent_at = *f.created_ms / 1000.0;
      t.sent_on_exchange = t.sent_at;
    } else {
      t.sent_at = clock().now();
    }
    const std::string text =
        pyfmt("following the {} order {} for {}, open on the exchange{}", side_text(t.side), t.id, pairname,
              t.bots_own() ? "" : " (placed outside the bot)");
    print("- " + text);
    log->info(text);
    shown.push_back(journal_.adopt(std::move(t), OrderEvent::listed(record)).key);
  }
  return true;
}

void QZExchange::follow_pairs(const std::vector<std::string>& pairnames) { traded_ = pairnames; }

std::vector<TrackedOrder> QZExchange::orders_to_follow() {
  std::vector<TrackedOrder> before = journal_.active();
  // Orders given up on are looked up a few at a time, in turn over the
  // runs: hundreds of them would hold every run (and its stop-loss) back
  // for minutes. A listing that shows one takes it back at once.
  // A buy in doubt that holds its pair's next buy back is looked up at
  // every follow-up, outside the turn (one per pair): its hold ends as soon
  // as its look-ups allow, however many orders wait for theirs.
  std::vector<TrackedOrder> given_up;
  std::set<std::string> holding;
  for (TrackedOrder& t : journal_.given_up()) {
    if (journal_.buy_in_doubt(t) && holding.insert(t.pairname).second)
      before.push_back(std::move(t));
    else
      given_up.push_back(std::move(t));
  }
  if (given_up.size() > kGivenUpLooksPerRun) {
    const std::size_t from = given_up_turn_ % given_up.size();
    std::rotate(given_up.begin(), given_up.begin() + static_cast<std::ptrdiff_t>(from), given_up.end());
    given_up.resize(kGivenUpLooksPerRun);
    given_up_turn_ = from + kGivenUpLooksPerRun;
  }
  for (TrackedOrder& t : given_up) before.push_back(std::move(t));
  return before;
}

void QZExchange::follow_on_exchange(OrderLines& out) {
  // Followed: the orders still open to the exchange's word, with how they
  // stood before this follow-up.
  const std::vector<TrackedOrder> before = orders_to_follow();
  for (const TrackedOrder& t : before) follow_at_sent_price(t);
  std::vector<std::int64_t> shown;
  list_into_journal(shown);
  // The orders the listing did not show have ended, or are not listed yet,
  // or the listing failed: each is looked up (one given up on, to see
  // whether it turned up after all).
  for (const TrackedOrder& t : before) {
    const TrackedOrder& now = *journal_.get(t.key);
    if (std::find(shown.begin(), shown.end(), t.key) != shown.end() || (now.ended() && !now.guessed_end()))
      continue;
    look_up(t.key, /*count_not_found=*/true);
  }
  report_changes(before, out);
}

void QZExchange::report_changes(const std::vector<TrackedOrder>& before, OrderLines& out) {
  auto log = logger("qzexchange");
  for (const TrackedOrder& t : before) {
    const TrackedOrder& now = *journal_.get(t.key);
    // Ended in this follow-up: its final report (an order given up on
    // before, and still given up on, has had its own).
    if (now.ended() && (!t.ended() || now.ended_at != t.ended_at)) {
      out.lines.push_back(now.report);
      out.report_keys.push_back(now.key);
      log->info(now.report);
    } else if (!now.ended() && !t.ended() && t.id.empty() && !now.id.empty()) {
      // Said once when the lost answer's order turns up; otherwise silent
      // until the order ends.
      out.lines.push_back(internal::order_line(now, quote_of(now.pairname), now.price));
      out.report_keys.push_back(0);
    }
  }
}

void QZExchange::tell_settled_doubts(OrderLines& out) {
  // A buy in doubt that held a second one back: the chat hears when the
  // doubt is settled (the order turned up, or a day passed since it was sent).
  for (auto it = doubts_told_.begin(); it != doubts_told_.end();) {
    const TrackedOrder* t = journal_.get(*it);
    if (t && journal_.buy_in_doubt(*t)) {
      ++it;
      continue;
    }
    if (t) {
      std::string line;
      if (!t->guessed_end()) {
        line = pyfmt("buy order {} for {} found on the exchange - no longer in doubt", t->shown_id(),
                     t->pairname);
      } else if (journal_.doubt_settled(*t)) {
        line = pyfmt(
            "buy order {} for {}: the exchange holds no earlier copy of it ({} look-ups over the last {} "
            "minutes, its order history included) - it was refused for funds, and buys of {} go on",
            t->shown_id(), t->pairname, t->not_found,
            static_cast<long long>(journal_.not_found_for(*t) / 60.0), t->pairname);
      } else {
        line = pyfmt(
            "buy order {} for {} not found on the exchange within a day of its sending - buys of {} go on",
            t->shown_id(), t->pairname, t->pairname);
      }
      logger("qzexchange")->info(line);
      out.lines.push_back(line);
      out.report_keys.push_back(0);
    }
    it = doubts_told_.erase(it);
  }
}

void QZExchange::finish_followup(OrderLines& out) {
  tell_settled_doubts(out);
  for (std::string& line : journal_.take_notices()) {
    logger("qzexchange")->info(line);
    out.lines.push_back(std::move(line));
    out.report_keys.push_back(0);
  }
  if (results_on_console_)
    for (const std::string& line : out.lines) print("- " + line);
}

OrderLines QZExchange::followup_orders() {
  OrderLines out;
  // A stop-loss sale sent while the store could not write it (or any
  // order's change it did not take) is written now if the store takes it.
  journal_.write_unwritten();
  if (!papermode_) follow_on_exchange(out);
  finish_followup(out);
  journal_.forget_past_retention();
  return out;
}

bool QZExchange::doubt_to_look_up(const TrackedOrder& order) const {
  // A refusal's doubt ends by look-ups; so does a buy whose placement
  // answer was lost (found, or given up as never found once they say so
  // over the ten minutes). A buy given up as never found stays in doubt
  // for its day whatever they find, and is looked up with the follow-ups.
  if (order.fate_is_unknown()) return order.side == Side::buy && order.bots_own();
  return order.guessed_end() && journal_.refused_in_doubt(order) && journal_.buy_in_doubt(order);
}

double QZExchange::doubt_look_up_time(const TrackedOrder& order) const {
  const double now = clock().monotonic();
  const auto at = doubt_looked_at_.find(order.key);
  // Not looked up since its refusal: at once.
  if (at == doubt_looked_at_.end()) return now;
  const double last = at->second;
  const TransitionRules rules;
  if (order.not_found + 1 < rules.not_found_looks) return last + kDoubtLookUpSecs;
  // The look-up that can settle it comes once the window since the first
  // has passed (a second more, for the clocks' rounding), not a spacing
  // after a run's follow-up that fell in between and a few seconds short
  // of it; one that got no answer after the window is asked again a
  // minute later, not at every wake.
  const double closes = now + (rules.not_found_window - journal_.not_found_for(order)) + 1.0;
  return std::max(closes, last + kDoubtLookUpRetrySecs);
}

std::vector<std::pair<std::int64_t, double>> QZExchange::doubt_look_up_times() const {
  // The oldest buy of each pair that holds its buys: only its look-ups can
  // end the hold (while an open buy holds, the journal's later ones wait).
  std::vector<std::pair<std::int64_t, double>> due;
  std::set<std::string> holding;
  for (const TrackedOrder& t : journal_.orders()) {
    if (!doubt_to_look_up(t) || !holding.insert(t.pairname).second) continue;
    if (const TrackedOrder* held = journal_.pending_buy(t.pairname); held && held->key == t.key)
      due.emplace_back(t.key, doubt_look_up_time(t));
  }
  return due;
}

std::optional<double> QZExchange::doubt_look_up_due() const {
  if (papermode_) return std::nullopt;
  std::optional<double> due;
  for (const auto& [key, at] : doubt_look_up_times())
    if (!due || at < *due) due = at;
  return due;
}

OrderLines QZExchange::look_up_doubts() {
  OrderLines out;
  if (papermode_) return out;
  const double now = clock().monotonic();
  std::vector<TrackedOrder> before;
  for (const auto& [key, at] : doubt_look_up_times())
    if (at <= now) before.push_back(*journal_.get(key));
  for (const TrackedOrder& t : before) {
    look_up(t.key, /*count_not_found=*/true);
    // Also when it got no answer: asked again later, not at every wake.
    doubt_looked_at_[t.key] = clock().monotonic();
  }
  report_changes(before, out);
  // What no longer holds a pair is not looked up between the runs again.
  for (auto it = doubt_looked_at_.begin(); it != doubt_looked_at_.end();) {
    const TrackedOrder* t = journal_.get(it->first);
    it = t && doubt_to_look_up(*t) ? std::next(it) : doubt_looked_at_.erase(it);
  }
  finish_followup(out);
  return out;
}

void QZExchange::book_buy_prices(ExchangePairs& pairs,
                                 const std::function<std::optional<double>()>& btcprice) {
  std::optional<std::optional<double>> btc;  // asked once, when needed
  for (const TrackedOrder& t : journal_.orders()) {
    // Sales leave the buy price alone; each buy's fill is booked once.
    if (t.side != Side::buy || !(t.filled > t.booked)) continue;
    const double part = t.filled - t.booked;
    const double part_cost = t.cost - t.booked_cost;
    const double price = part_cost > 0.0 ? part_cost / part : t.price;
    const std::string quote = quote_of(t.pairname);
    double usdt = price;
    if (quote == "BTC") {
      if (!btc) btc = btcprice();
      // No BTC price now: the fill waits for one, never booked at 0.
      if (!*btc) continue;
      usdt = price * **btc;
    } else if (quote != "USDT") {
      usdt = 0.0;  // no USDT price for it
    }
    if (auto pair = pairs.find(t.pairname); pair != pairs.end() && std::isfinite(usdt) && usdt > 0.0) {
      pair.value().setbuyprice(usdt);
      if (keep_position_ && !keep_position_(pair.value())) continue;
    }
    journal_.note_booked(t.key, t.filled, t.cost);
  }
}

}  // namespace qz
