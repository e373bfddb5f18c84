// One order of the account through its whole life: sent, open, partly
// filled, then filled, cancelled, expired, not taken, no longer known, or of
// unknown fate; who placed it (the strategy, the stop-loss, the chat, or
// someone outside the bot); and an interface to keep the account's orders
// across restarts.
//
//   qz::TrackedOrder o;  o.id = "1000";  o.side = qz::Side::sell;  o.origin = qz::Origin::chat;
//   o.bots_own();            // true: the chat is the bot's user acting through the bot
//   qz::side_text(o.side);   // "sell"
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qz {

enum class Side { buy, sell };

// Who placed an order. `bot`: the bot's own by its client-id prefix, but no
// record says which of its paths sent it.
enum class Origin { strategy, stoploss, chat, bot, outside };

enum class OrderState {
  sent,  // sent, the exchange's word not read yet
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

// Every client order id this bot sends starts with it: an order listed open
// at the start with it is the bot's own even when no record says so.
inline constexpr const char* kClientIdPrefix = "qz";

// An order the account follows. `id` is empty while the exchange has not
// been seen to hold it (its answer was lost): `client_id` names it then.
struct TrackedOrder {
  std::string id;
  std::string client_id;
  std::string pairname;
  Side side = Side::buy;
  Origin origin = Origin::strategy;
  OrderState state = OrderState::sent;
  double amount = 0.0;   // as placed
  double filled = 0.0;   // as last read
  double price = 0.0;    // the limit price
  double sent_at = 0.0;  // epoch seconds on the account's clock (the exchange's creation time for one listed)

  // The id the reports name it by.
  const std::string& shown_id() const { return id.empty() ? client_id : id; }
  // Placed by the bot (any of its paths), not by hand on the exchange's site.
  bool bots_own() const { return origin != Origin::outside; }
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
