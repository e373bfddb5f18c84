// One order of the account through its whole life, the one type for it from
// the moment it is written down to its delivered report: who placed it (the
// strategy, the stop-loss, the chat, or someone outside the bot), what it
// asked for, its one state (sending, open, partly filled, then filled,
// cancelled, expired, not taken, not placed, never found, or no longer
// known), what it filled, and its final report until the chat has taken it.
// The journal (order_journal.h) keeps every order of the account in this
// form; only its one transition (order_transition.h) moves the state and
// the fill.
//
//   qz::TrackedOrder o;  o.id = "1000";  o.side = qz::Side::sell;  o.origin = qz::Origin::chat;
//   o.bots_own();            // true: the chat is the bot's user acting through the bot
//   qz::side_text(o.side);   // "sell"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qzhelper/side.h"

namespace qz {

// Who placed an order. `bot`: the bot's own by its client-id prefix, but no
// record says which of its paths sent it.
enum class Origin { strategy, stoploss, chat, bot, outside };

enum class OrderState {
  // Written down; its request may have left. Until the exchange's word is
  // read (its answer lost, or not understood) the exchange may hold it.
  sending,
  open,
  partly_filled,
  // Ended as the exchange said: nothing moves it any more.
  filled,
  cancelled,
  expired,
  not_taken,   // the exchange's record says it was rejected
  not_placed,  // refused: the exchange (or the client before sending) said it is surely not there
  // Ended on the bot's own judgement, after look-ups in a row over ten
  // minutes said "no such order": open to a later word of the exchange (a
  // listing or a look-up that shows it makes it the bot's again).
  never_found,      // sent, and never seen on the exchange
  no_longer_known,  // the exchange took it and, asked again and again, no longer knows it
};

// Ended on the bot's own judgement, not on the exchange's word.
bool is_guessed_end(OrderState state);

// "strategy", "stoploss", "chat", "bot", "outside" and back; an unknown text
// reads as "bot" (a record of ours of a kind no longer written).
const char* origin_text(Origin origin);
Origin origin_of(const std::string& text);
// The state's text as the store keeps it ("sending", "partly filled", ...)
// and back; the texts of older stores read as their state today ("sent" and
// "fate unknown" as sending, "not sent" as not placed), anything else as
// sending (looked up again). (An older store wrote "not taken" also for an
// order never found: its count of look-ups that found nothing tells it.)
const char* state_text(OrderState state);
OrderState state_of(const std::string& text);
// The exchange's word for a state, as the reports print it: "open" (also
// partly filled), "closed" (filled), "canceled", "expired", "rejected" (not
// taken); "" for the others.
const char* status_word(OrderState state);
// The state a status word of a record names: "open", "closed", "canceled",
// "expired", "rejected"; none for any other word.
std::optional<OrderState> state_of_status(const std::string& status);
// Nothing moves an order in this state any more.
bool has_ended(OrderState state);

// Every client order id this bot sends starts with it: an order listed open
// with it is the bot's own even when no record says so.
inline constexpr const char* kClientIdPrefix = "qz";

// An order of the account: one the bot writes down before it sends it, one
// listed open by the exchange, one read back from the store after a
// restart. `id` is empty while the exchange has not been seen to hold it
// (its answer was lost): `client_id` names it then.
struct TrackedOrder {
  std::int64_t key = 0;  // the journal's own number; 0 before it was written down
  std::string id;
  std::string client_id;
  std::string pairname;
  std::string type = "limit";  // "limit" or "market"
  Side side = Side::buy;
  Origin origin = Origin::strategy;
  OrderState state = OrderState::not_placed;  // until the journal writes it down as sending
  double amount = 0.0;                        // as placed (the exchange's figure once it said)
  double filled = 0.0;                        // as last read; never shrinks
  double cost = 0.0;     // quote currency filled, as last read; 0.0 when the exchange did not say
  double price = 0.0;    // the limit price
  double sent_at = 0.0;  // epoch seconds on the account's clock (the exchange's creation time for one listed)
  // The same moment on the exchange's clock, as measured when it was sent
  // (0: not measured): its order history is on that clock, and this
  // computer's may be set right (or wrong) in between.
  double sent_on_exchange = 0.0;
  // The fill already booked into the pair's buy price (and its cost): each
  // fill sets it once.
  double booked = 0.0;
  double booked_cost = 0.0;
  // Look-ups in a row that found no such order, since the first of them.
  int not_found = 0;
  double not_found_since = 0.0;
  // Answers in a row whose figures cannot be true, and why the last could
  // not (the chat is told at the second, and once when an answer reads
  // right again after it).
  int odd_answers = 0;
  std::string odd_answer;
  // Once ended: when, the final report (its chat tag, "[EURO]" or "[MONEY]",
  // and its text), whether it is delivered (the chat has taken it, or the
  // end was said where it happened: a paper order's line, a chat command's
  // reply) and when. The retention counts from the delivery.
  double ended_at = 0.0;
  std::string report_tag;
  std::string report;
  bool delivered = false;
  double delivered_at = 0.0;
  // The first look-up that did not find it, its end and its delivery on the
  // exchange's clock (0: not measured then, as in a store written before
  // they were kept): the windows of a doubt, a hold and the retention are
  // measured on that clock (OrderJournal::since), which no step of this
  // computer's clock moves, before a restart or during a run.
  double not_found_on_exchange = 0.0;
  double ended_on_exchange = 0.0;
  double delivered_on_exchange = 0.0;

  // The id the reports name it by.
  const std::string& shown_id() const { return id.empty() ? client_id : id; }
  // Placed by the bot (any of its paths), not by hand on the exchange's site.
  bool bots_own() const { return origin != Origin::outside; }
  bool ended() const { return has_ended(state); }
  // Ended on the bot's own judgement: a later word of the exchange may reopen it.
  bool guessed_end() const { return is_guessed_end(state); }
  // The exchange may hold it (or holds it).
  bool was_sent() const { return state != OrderState::not_placed; }
  // Sent, but whether the exchange took it, or what became of it, could not be told yet.
  bool fate_is_unknown() const { return state == OrderState::sending; }
  // The mean price filled at in the quote currency, when the exchange told
  // the cost; 0.0 otherwise.
  double mean_price() const { return filled > 0.0 && cost > 0.0 ? cost / filled : 0.0; }
};

// An order the chat asked for, as it stands before it leaves.
TrackedOrder chat_order(const std::string& pairname, const std::string& type, Side side, double amount,
                        double price);

// A paper account as it is kept: its free USDT ("USDT") first, then what it
// holds of each pair (the pair's name), those not traded now included.
using PaperHoldings = std::vector<std::pair<std::string, double>>;

// Where the account keeps its journal, so that a kill or a restart loses no
// order: each order is written whole, by its key, when it changes, and all
// are read back once at the start. The bot keeps them in its SQLite store.
class OrderStore {
 public:
  virtual ~OrderStore() = default;
  virtual std::vector<TrackedOrder> load_orders() = 0;
  // The lowest key above every order the store holds, those load_orders
  // left out included (a new order never takes one of their keys); read
  // after load_orders.
  virtual std::int64_t first_free_key() const { return 1; }
  // Writes one order, inserted or replacing the one of its key; all or
  // nothing. Throws when it could not be written (also when another order
  // already holds its client id).
  virtual void save_order(const TrackedOrder& order) = 0;
  // Writes a paper order together with the paper account it leaves, all or
  // nothing: a kill never leaves the journal's fill without the account's
  // booking of it, nor the booking without the fill. A store that keeps no
  // paper account writes the order alone. Throws as save_order.
  virtual void save_paper_order(const TrackedOrder& order, const PaperHoldings& /*account*/) {
    save_order(order);
  }
  // Removes the orders of these keys (ended ones past their retention).
  virtual void forget_orders(const std::vector<std::int64_t>& keys) = 0;
};

}  // namespace qz
