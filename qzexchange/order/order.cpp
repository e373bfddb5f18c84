// The texts of an order's side, origin and state, as the store keeps them.
#include "qzexchange/order/order.h"

#include <array>
#include <utility>

namespace qz {

namespace {

// Turns an order's origin and state into the texts the store keeps and back, and maps states to
// and from the status words of exchange records. The store texts come from constant tables
// searched in both directions, where a value without a match gets a default instead of an error.
// The rest tells ended states from live ones and builds the order a chat command starts from.
constexpr std::array<std::pair<Origin, const char*>, 5> kOrigins = {{{Origin::strategy, "strategy"},
                                                                     {Origin::stoploss, "stoploss"},
                                                                     {Origin::chat, "chat"},
                                                                     {Origin::bot, "bot"},
                                                                     {Origin::outside, "outside"}}};

// A state missing here would be stored as "sending" through the fallback of state_text, and read
// back as an order still in flight.
constexpr std::array<std::pair<OrderState, const char*>, 10> kStates = {
    {{OrderState::sending, "sending"},
     {OrderState::open, "open"},
     {OrderState::partly_filled, "partly filled"},
     {OrderState::filled, "filled"},
     {OrderState::cancelled, "cancelled"},
     {OrderState::expired, "expired"},
     {OrderState::not_taken, "not taken"},
     {OrderState::not_placed, "not placed"},
     {OrderState::never_found, "never found"},
     {OrderState::no_longer_known, "no longer known"}}};

// What stores written before the journal said for today's states.
constexpr std::array<std::pair<OrderState, const char*>, 3> kOlderStates = {
    {{OrderState::sending, "sent"},
     {OrderState::sending, "fate unknown"},
     {OrderState::not_placed, "not sent"}}};

// A value's text in a table of (value, text), or `fallback`.
template <class Table, class T>
const char* text_in(const Table& table, T value, const char* fallback) {
  for (const auto& [v, text] : table)
    if (v == value) return text;
  return fallback;
}

// The value of a text in a table of (value, text), or `fallback`.
template <class Table, class T>
T value_in(const Table& table, const std::string& text, T fallback) {
  for (const auto& [v, t] : table)
    if (text == t) return v;
  return fallback;
}

}  // namespace

const char* origin_text(Origin origin) { return text_in(kOrigins, origin, "bot"); }

Origin origin_of(const std::string& text) { return value_in(kOrigins, text, Origin::bot); }

const char* state_text(OrderState state) { return text_in(kStates, state, "sending"); }

// The older texts only supply the fallback, so a text of today's table wins. "not sent" is not in
// kStates and gives not_placed; "Open" is in neither table, as case counts, and gives sending.
OrderState state_of(const std::string& text) {
  return value_in(kStates, text, value_in(kOlderStates, text, OrderState::sending));
}

const char* status_word(OrderState state) {
  switch (state) {
    case OrderState::open:
    case OrderState::partly_filled:
      return "open";
    case OrderState::filled:
      return "closed";
    case OrderState::cancelled:
      return "canceled";
    case OrderState::expired:
      return "expired";
    case OrderState::not_taken:
      return "rejected";
    default:
      return "";
  }
}

// partly_filled is left out because its word is "open" too: such a record reads as open. The
// states whose word is "" must stay out as well, or an empty status would match one of them.
std::optional<OrderState> state_of_status(const std::string& status) {
  for (OrderState s : {OrderState::open, OrderState::filled, OrderState::cancelled, OrderState::expired,
                       OrderState::not_taken}) {
    if (status == status_word(s)) return s;
  }
  return std::nullopt;
}

bool is_guessed_end(OrderState state) {
  return state == OrderState::never_found || state == OrderState::no_longer_known;
}

// Names the live states, so a state added to the enum counts as ended until it is listed here.
bool has_ended(OrderState state) {
  return state != OrderState::sending && state != OrderState::open && state != OrderState::partly_filled;
}

// The state keeps its default not_placed and the key its 0, so was_sent() is false if
// place_manual_order returns the order unsent.
TrackedOrder chat_order(const std::string& pairname, const std::string& type, Side side, double amount,
                        double price) {
  TrackedOrder o;
  o.pairname = pairname;
  o.type = type;
  o.side = side;
  o.origin = Origin::chat;
  o.amount = amount;
  o.price = price;
  return o;
}

}  // namespace qz
