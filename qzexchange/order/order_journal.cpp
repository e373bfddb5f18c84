// The journal: the orders in memory, the one apply of their events, each
// change written to the store at once, and the questions the executor asks
// of it.
#include "qzexchange/order/order_journal.h"

#include <algorithm>
#include <tuple>

#include "qzexchange/client/rest_exchange.h"
#include "qzexchange/internal/failure.h"
#include "qzhelper/clock.h"
#include "qzhelper/console.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

OrderJournal::OrderJournal(const Clock& clock, ReportMaker report)
    : clock_(clock), report_(std::move(report)) {}

namespace {

// An order taken back at a start, still to be followed, said once on the
// console (`as`: where it was kept).
void say_followed_again(const TrackedOrder& t, const char* as) {
  if (t.ended()) return;
  const std::string text = pyfmt("following the {} order {} for {} again, {}", side_text(t.side),
                                 t.shown_id(), strip_control(t.pairname), as);
  print("- " + text);
  logger("qzexchange")->info(text);
}

// How far an order's state has come: the ends the exchange stated last.
int state_rank(const TrackedOrder& t) {
  if (t.ended() && !t.guessed_end()) return 4;
  if (t.guessed_end()) return 3;
  if (t.state == OrderState::partly_filled) return 2;
  return t.state == OrderState::open ? 1 : 0;
}

}  // namespace

void OrderJournal::open(OrderStore* store) {
  store_ = store;
  if (!store_) return;
  for (TrackedOrder& t : store_->load_orders()) {
    next_key_ = std::max(next_key_, t.key + 1);
    if (get(t.key)) continue;
    say_followed_again(t, "as before the restart");
    orders_.push_back(std::move(t));
  }
  next_key_ = std::max(next_key_, store_->first_free_key());
  std::sort(orders_.begin(), orders_.end(),
            [](const TrackedOrder& a, const TrackedOrder& b) { return a.key < b.key; });
}

bool OrderJournal::write(const TrackedOrder& order) {
  if (unwritten_paper_.count(order.key)) {
    // After the paper fills before it, whose moves its account counts.
    unwritten_.insert(order.key);
    if (write_unwritten()) return true;
    if (on_unwritten_) on_unwritten_();
    return false;
  }
  if (!write_one(order)) {
    // The store keeps the order as it was: it is written again, as it
    // stands then, at the first write that works.
    unwritten_.insert(order.key);
    if (on_unwritten_) on_unwritten_();
    return false;
  }
  unwritten_.erase(order.key);
  write_unwritten();
  return true;
}

bool OrderJournal::write_one(const TrackedOrder& order) {
  if (!store_) return true;
  try {
    if (const auto paper = unwritten_paper_.find(order.key); paper != unwritten_paper_.end()) {
      store_->save_paper_order(order, paper->second);
      unwritten_paper_.erase(paper);
    } else {
      store_->save_order(order);
    }
    return true;
  } catch (...) {
    const internal::Failure f = internal::current_failure();
    const std::string text = pyfmt("the {} order {} for {} was not written down: {}", side_text(order.side),
                                   order.shown_id(), strip_control(order.pairname), f.text());
    print("ERROR - " + text);
    logger("qzexchange")->error(text);
    return false;
  }
}

bool OrderJournal::write_unwritten() {
  while (!unwritten_.empty()) {
    const std::int64_t key = *unwritten_.begin();
    if (const TrackedOrder* o = get(key); o && !write_one(*o)) return false;
    unwritten_.erase(key);
  }
  return true;
}

std::vector<TrackedOrder> OrderJournal::unwritten() const {
  std::vector<TrackedOrder> out;
  for (const TrackedOrder& t : orders_)
    if (unwritten_.count(t.key)) out.push_back(t);
  return out;
}

bool OrderJournal::further(const TrackedOrder& a, const TrackedOrder& b) {
  auto stands = [](const TrackedOrder& t) {
    // Then the look-ups counted: a doubt settled by them stays settled when
    // the store refused the last count.
    return std::make_tuple(state_rank(t) == 4, t.filled, t.ended(), state_rank(t), !t.id.empty(), t.delivered,
                           t.not_found, t.not_found_since);
  };
  return stands(a) > stands(b);
}

std::vector<std::int64_t> OrderJournal::take_in(std::vector<TrackedOrder> orders,
                                                const UnwrittenPaper& paper) {
  std::vector<std::int64_t> keys;
  for (TrackedOrder& kept : orders) {
    const TrackedOrder* known = find(kept.pairname, kept.id, kept.client_id);
    if (!known) {
      const auto account = paper.find(kept.key);
      // Its own key may have gone to an order written since.
      kept.key = next_key_++;
      say_followed_again(kept, "as kept at the last stop");
      orders_.push_back(std::move(kept));
      keys.push_back(orders_.back().key);
      // The store's paper account is from before it: the fill comes in
      // with the account it left, or not at all.
      if (account != paper.end()) unwritten_paper_[orders_.back().key] = account->second;
      write(orders_.back());
      continue;
    }
    TrackedOrder& here = *find_key(known->key);
    keys.push_back(here.key);
    bool changed = false;
    if (further(kept, here)) {
      // The journal's booking stays when it booked more: a fill is booked once.
      if (here.booked > kept.booked) {
        kept.booked = here.booked;
        kept.booked_cost = here.booked_cost;
      }
      kept.key = here.key;
      here = std::move(kept);
      changed = true;
    } else if (kept.booked > here.booked) {
      here.booked = kept.booked;
      here.booked_cost = kept.booked_cost;
      changed = true;
    }
    if (changed) write(here);
  }
  return keys;
}

const TrackedOrder& OrderJournal::begin(TrackedOrder order) {
  return start(std::move(order), nullptr, nullptr, nullptr);
}

const TrackedOrder& OrderJournal::begin(TrackedOrder order, const OrderEvent& event,
                                        const ReportMaker& report, const PaperHoldings* account) {
  return start(std::move(order), &event, report, account);
}

const TrackedOrder& OrderJournal::start(TrackedOrder order, const OrderEvent* event,
                                        const ReportMaker& report, const PaperHoldings* account) {
  order.key = next_key_;
  order.state = OrderState::sending;
  bool written = true;
  try {
    if (order.client_id.empty())
      order.client_id = make_client_id_ ? make_client_id_() : new_client_order_id();
    // One client id names one order: the exchange and the look-ups know it by it.
    if (find("", "", order.client_id))
      throw std::invalid_argument("another order holds the client id " + order.client_id);
    const TrackedOrder before;
    if (event) {
      TransitionRules rules;
      rules.now = clock_.now();
      if (advance(order, *event, rules).ended) close(order, report, rules.now);
    }
    stamp_on_exchange(order, before);
    if (store_ && account) {
      // A paper sale the store could not take before goes first, with the
      // account it left, and this one only after it (its account counts
      // that sale): whenever a kill comes, the journal's fills and the kept
      // account agree.
      if (!unwritten_paper_.empty()) write_unwritten();
      if (!unwritten_paper_.empty())
        throw std::runtime_error("an earlier paper order is not written down yet");
      store_->save_paper_order(order, *account);
    } else if (store_) {
      store_->save_order(order);
    }
  } catch (...) {
    const std::string why = internal::current_failure().text();
    // Nothing may hold a stop-loss sale back: it goes out under the client
    // id made here, by which a start finds it on the exchange should the
    // store never take it. Any other order is not sent.
    if (order.origin != Origin::stoploss || order.client_id.empty())
      throw JournalWriteError("the order could not be written down: " + why);
    const std::string text = pyfmt(
        "the {} order {} for {} was not written down: {} - sent all the same, written down at the "
        "first write that works",
        side_text(order.side), order.client_id, strip_control(order.pairname), why);
    print("ERROR - " + text);
    logger("qzexchange")->error(text);
    written = false;
  }
  ++next_key_;
  orders_.push_back(std::move(order));
  if (written) {
    write_unwritten();
  } else {
    unwritten_.insert(orders_.back().key);
    if (account) unwritten_paper_[orders_.back().key] = *account;
    if (on_unwritten_) on_unwritten_();
  }
  return orders_.back();
}

const TrackedOrder& OrderJournal::adopt(TrackedOrder order, const OrderEvent& listed) {
  order.key = next_key_++;
  order.state = OrderState::sending;
  stamp_on_exchange(order, TrackedOrder());
  orders_.push_back(std::move(order));
  TrackedOrder& o = orders_.back();
  if (!apply(o.key, listed).changed) write(o);
  return o;
}

TrackedOrder* OrderJournal::find_key(std::int64_t key) {
  auto it =
      std::find_if(orders_.begin(), orders_.end(), [key](const TrackedOrder& t) { return t.key == key; });
  return it == orders_.end() ? nullptr : &*it;
}

const TrackedOrder* OrderJournal::get(std::int64_t key) const {
  return const_cast<OrderJournal*>(this)->find_key(key);
}

bool OrderJournal::note_answers(TrackedOrder& o, const OrderEvent& event, const Transition& t) {
  const std::string what =
      pyfmt("{} order {} for {}", side_text(o.side), o.shown_id(), html_escape(strip_control(o.pairname)));
  if (!t.bad.empty()) {
    // Told once for a row of them, at the second (one odd answer read right
    // at the next look is no news); the console hears each.
    ++o.odd_answers;
    o.odd_answer = t.bad;
    if (o.odd_answers == kOddAnswersTold) {
      notices_.push_back(
          pyfmt("{}: the exchange's answers on it cannot be true ({}) - nothing of them is taken, it is "
                "asked about again at every run",
                what, html_escape(strip_control(t.bad))));
    }
    return true;
  }
  bool changed = false;
  if (o.odd_answers > 0 && event.has_record() && !t.stale) {
    if (o.odd_answers >= kOddAnswersTold)
      notices_.push_back(what + ": the exchange's answers on it read right again");
    o.odd_answers = 0;
    o.odd_answer.clear();
    changed = true;
  }
  if (t.reopened && !t.ended) {
    const char* state = o.state == OrderState::sending ? "in an unknown state" : "still open";
    notices_.push_back(pyfmt(
        "{} order for {} turned up on the exchange after all: {:6.4f} of {:6.4f} filled, order {}, id {}",
        side_text(o.side), html_escape(strip_control(o.pairname)), o.filled, o.amount, state, o.shown_id()));
  }
  return changed;
}

Transition OrderJournal::apply(std::int64_t key, const OrderEvent& event, const ReportMaker& report) {
  TrackedOrder* o = find_key(key);
  if (!o) return {};
  TransitionRules rules;
  rules.now = clock_.now();
  rules.sent_for = since(o->sent_on_exchange, o->sent_at);
  rules.not_found_for = not_found_for(*o);
  const TrackedOrder before = *o;
  Transition t = advance(*o, event, rules);
  auto log = logger("qzexchange");
  if (!t.bad.empty()) {
    const std::string text = pyfmt("bad answer of the exchange on the {} order {} for {}: {} - asked again",
                                   side_text(o->side), o->shown_id(), strip_control(o->pairname), t.bad);
    print("Warn - " + text);
    log->warn(text + ": " +
              strip_control(event.record.dump(-1, ' ', false, OrderRecord::error_handler_t::replace)));
    if (note_answers(*o, event, t)) write(*o);
    return t;
  }
  if (t.reopened) {
    log->warn(pyfmt("the {} order {} for {}, given up before, is on the exchange after all",
                    side_text(o->side), o->shown_id(), strip_control(o->pairname)));
  }
  if (note_answers(*o, event, t)) t.changed = true;
  if (t.ended) close(*o, report, rules.now);
  stamp_on_exchange(*o, before);
  if (t.changed) write(*o);
  return t;
}

void OrderJournal::close(TrackedOrder& o, const ReportMaker& report, double now) const {
  const OrderReport r = report ? report(o) : report_(o);
  o.report_tag = r.tag;
  o.report = r.text;
  o.delivered = r.said_elsewhere;
  o.delivered_at = r.said_elsewhere ? now : 0.0;
}

void OrderJournal::note_price(std::int64_t key, double price) {
  if (TrackedOrder* o = find_key(key)) {
    o->price = price;
    write(*o);
  }
}

void OrderJournal::note_booked(std::int64_t key, double booked, double booked_cost) {
  if (TrackedOrder* o = find_key(key)) {
    o->booked = booked;
    o->booked_cost = booked_cost;
    write(*o);
  }
}

void OrderJournal::note_delivered(std::int64_t key) {
  if (TrackedOrder* o = find_key(key); o && !o->delivered) {
    const TrackedOrder before = *o;
    o->delivered = true;
    o->delivered_at = clock_.now();
    stamp_on_exchange(*o, before);
    write(*o);
  }
}

void OrderJournal::forget_past_retention() {
  std::vector<std::int64_t> old;
  for (const TrackedOrder& t : orders_) {
    if (t.ended() && t.delivered && since(t.delivered_on_exchange, t.delivered_at) > kRetention)
      old.push_back(t.key);
  }
  if (old.empty()) return;
  if (store_) {
    try {
      store_->forget_orders(old);
    } catch (...) {
      // Kept for now; forgotten at a later run.
      logger("qzexchange")->warn("old orders not forgotten: " + internal::current_failure().text());
      return;
    }
  }
  std::erase_if(orders_,
                [&](const TrackedOrder& t) { return std::find(old.begin(), old.end(), t.key) != old.end(); });
  for (std::int64_t key : old) {
    unwritten_.erase(key);
    unwritten_paper_.erase(key);
  }
}

std::vector<std::string> OrderJournal::take_notices() {
  std::vector<std::string> out;
  out.swap(notices_);
  return out;
}

const TrackedOrder* OrderJournal::find(const std::string& pairname, const std::string& id,
                                       const std::string& client_id) const {
  auto it = std::find_if(orders_.begin(), orders_.end(), [&](const TrackedOrder& t) {
    return (!id.empty() && t.id == id && t.pairname == pairname) ||
           (!client_id.empty() && t.client_id == client_id);
  });
  return it == orders_.end() ? nullptr : &*it;
}

std::vector<TrackedOrder> OrderJournal::active() const {
  std::vector<TrackedOrder> out;
  for (const TrackedOrder& t : orders_)
    if (!t.ended()) out.push_back(t);
  return out;
}

std::vector<TrackedOrder> OrderJournal::given_up() const {
  std::vector<TrackedOrder> out;
  for (const TrackedOrder& t : orders_)
    if (t.guessed_end()) out.push_back(t);
  return out;
}

std::vector<TrackedOrder> OrderJournal::undelivered() const {
  std::vector<TrackedOrder> out;
  for (const TrackedOrder& t : orders_)
    if (t.ended() && !t.delivered) out.push_back(t);
  std::stable_sort(out.begin(), out.end(),
                   [](const TrackedOrder& a, const TrackedOrder& b) { return a.ended_at < b.ended_at; });
  return out;
}

const TrackedOrder* OrderJournal::pending_buy(const std::string& pairname) const {
  for (const TrackedOrder& t : orders_) {
    // Only the bot's own buy holds a second one back (it would double the
    // position); the user's orders on the exchange's site are the user's.
    if (t.pairname == pairname && t.side == Side::buy && t.bots_own() && (!t.ended() || buy_in_doubt(t)))
      return &t;
  }
  return nullptr;
}

bool OrderJournal::buy_in_doubt(const TrackedOrder& order) const {
  // Given up on, but never seen either way: should the exchange book it
  // late, a second buy would double the position.
  if (order.side != Side::buy || !order.bots_own() || order.state != OrderState::never_found) return false;
  return since(order.sent_on_exchange, order.sent_at) < kDoubtWindow && !doubt_settled(order);
}

bool OrderJournal::refused_in_doubt(const TrackedOrder& order) const {
  // A refusal ends an order with no look-up counted; look-ups that ended
  // one as never found were counted before its end, those after it since:
  // on the exchange's clock, which no step of this computer's moves; for
  // times kept without it, on the one clock they were both kept on.
  if (order.state != OrderState::never_found) return false;
  if (order.not_found == 0) return true;
  if (order.not_found_on_exchange > 0.0 && order.ended_on_exchange > 0.0)
    return order.not_found_on_exchange >= order.ended_on_exchange;
  return order.not_found_since >= order.ended_at;
}

bool OrderJournal::doubt_settled(const TrackedOrder& order) const {
  const TransitionRules rules;
  return refused_in_doubt(order) && order.not_found >= rules.not_found_looks &&
         not_found_for(order) >= rules.not_found_window;
}

double OrderJournal::not_found_for(const TrackedOrder& order) const {
  return since(order.not_found_on_exchange, order.not_found_since);
}

std::optional<double> OrderJournal::exchange_now() const {
  if (!offset_) return clock_.now();
  const std::optional<double> offset = offset_();
  if (!offset) return std::nullopt;
  return clock_.now() + *offset;
}

std::optional<double> OrderJournal::on_exchange_clock(double on_exchange, double wall) const {
  if (on_exchange > 0.0) return on_exchange;
  const std::optional<double> now = exchange_now();
  if (!now || !(wall > 0.0)) return std::nullopt;
  // This computer's clock was right then, or already off by what it is off
  // now: the later of the two readings, never after now, so that a window
  // lasts as long as it should or longer, never shorter.
  return std::min(std::max(wall, wall + (*now - clock_.now())), *now);
}

double OrderJournal::since(double on_exchange, double wall) const {
  const std::optional<double> now = exchange_now();
  const std::optional<double> then = on_exchange_clock(on_exchange, wall);
  return now && then ? std::max(0.0, *now - *then) : 0.0;
}

void OrderJournal::stamp_on_exchange(TrackedOrder& o, const TrackedOrder& before) const {
  const std::optional<double> now = exchange_now();
  const auto stamp = [&](double wall, double was, double& on_exchange) {
    if (wall == was) return;
    on_exchange = wall > 0.0 && now ? *now : 0.0;
  };
  stamp(o.not_found_since, before.not_found_since, o.not_found_on_exchange);
  stamp(o.ended_at, before.ended_at, o.ended_on_exchange);
  stamp(o.delivered_at, before.delivered_at, o.delivered_on_exchange);
  // A new order's sending, where its sender did not measure it (it is
  // written down as it is sent, or as it is first listed).
  if (before.key == 0 && o.sent_on_exchange == 0.0 && o.sent_at > 0.0 && now) o.sent_on_exchange = *now;
}

std::vector<std::string> OrderJournal::locked_lines(const std::string& pairname,
                                                    const std::set<std::int64_t>& named) const {
  std::vector<std::string> lines;
  const std::string coin = pairname.substr(0, pairname.find('/'));
  for (const TrackedOrder& t : orders_) {
    if (t.ended() || named.count(t.key) || t.pairname != pairname || t.side != Side::sell || t.id.empty())
      continue;
    const double rest = t.amount - t.filled;
    if (!(rest > 0.0)) continue;
    lines.push_back(
        pyfmt("sell order for {}: {:.10g} {} locked in order {}, not sold", pairname, rest, coin, t.id));
  }
  return lines;
}

}  // namespace qz
