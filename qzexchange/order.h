// One order of the account through its whole life, the one type for it from
// the placement to its last report: not sent, sent, open, partly filled, then
// filled, cancelled, expired, not taken, no longer known, or of unknown fate;
// who placed it (the strategy, the stop-loss, the chat, or someone outside
// the bot); what the exchange last said of it; and an interface to keep the
// account's orders across restarts.
//
//   qz::TrackedOrder o;  o.id = "1000";  o.side = qz::Side::sell;  o.origin = qz::Origin::chat;
//   o.bots_own();            // true: the chat is the bot's user acting through the bot
//   qz::side_text(o.side);   // "sell"
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qzhelper/state.h"

namespace qz {

enum class Side { buy, sell };

// Who placed an order. `bot`: the bot's own by its client-id prefix, but no
// record says which of its paths sent it.
enum class Origin { strategy, stoploss, chat, bot, outside };

enum class OrderState {
  not_sent,  // refused, or surely never reached the exchange
  sent,      // sent, the exchange's word not read yet (or not understood)
  open,
  partly_filled,
  filled,
  cancelled,
  expired,
  not_taken,
  no_longer_known,
  fate_unknown,
};

// "buy" / "sell"
const char* side_text(Side side);
// "buy" -> buy, "sell" -> sell, anything else none.
std::optional<Side> side_of(const std::string& text);
// "strategy", "stoploss", "chat", "bot", "outside" and back; an unknown text
// reads as "bot" (a record of ours of a kind no longer written).
const char* origin_text(Origin origin);
Origin origin_of(const std::string& text);
const char* state_text(OrderState state);
OrderState state_of(const std::string& text);
// The state an exchange's status text gives an order it holds: "open" (partly
// filled when `filled` > 0), "closed" filled, "canceled" cancelled, "expired",
// "rejected" not taken; any other text (or none) leaves it sent.
OrderState state_of_status(const std::string& status, double filled);

// Every client order id this bot sends starts with it: an order listed open
// at the start with it is the bot's own even when no record says so.
inline constexpr const char* kClientIdPrefix = "qz";

// An order of the account: one being placed, one the account follows, one
// read back from the store or listed open by the exchange. `id` is empty
// while the exchange has not been seen to hold it (its answer was lost):
// `client_id` names it then.
struct TrackedOrder {
  std::string id;
  std::string client_id;
  std::string pairname;
  Side side = Side::buy;
  Origin origin = Origin::strategy;
  OrderState state = OrderState::not_sent;
  double amount = 0.0;   // as placed (the exchange's figure once it said)
  double filled = 0.0;   // as last read
  double price = 0.0;    // the limit price
  double sent_at = 0.0;  // epoch seconds on the account's clock (the exchange's creation time for one listed)
  // What the exchange last said of it; not kept across a restart (the next
  // look-up reads it again).
  std::string status;  // "open", "closed", "canceled", "expired", ...; "" when none was read
  double cost = 0.0;   // quote currency filled; 0.0 when the exchange did not say
  // How its placement classified the exchange's answers (NOTHING for an
  // order not placed by executeoneorder).
  State mystate = State::NOTHING;

  // The id the reports name it by.
  const std::string& shown_id() const { return id.empty() ? client_id : id; }
  // Placed by the bot (any of its paths), not by hand on the exchange's site.
  bool bots_own() const { return origin != Origin::outside; }
  // The exchange may hold it.
  bool was_sent() const { return state != OrderState::not_sent; }
  // Sent, but whether the exchange took it, or what became of it, could not be told.
  bool fate_is_unknown() const { return state == OrderState::fate_unknown; }
  // The mean price filled at in the quote currency, when the exchange told
  // the cost; 0.0 otherwise.
  double mean_price() const { return filled > 0.0 && cost > 0.0 ? cost / filled : 0.0; }
};

// Where the account keeps the orders it follows, so that a restart goes on
// following them: the whole list is written after every change and read
// back once at the start. The bot keeps them in its SQLite store.
class OrderStore {
 public:
  virtual ~OrderStore() = default;
  virtual std::vector<TrackedOrder> load_orders() = 0;
  // Replaces what was kept; all or nothing.
  virtual void save_orders(const std::vector<TrackedOrder>& orders) = 0;
};

}  // namespace qz
