// The fields of an order (TrackedOrder, order.h), listed once. Each line
// says the field's name in the kept-orders file, its column in the store's
// table "orders" (name, SQL type, default), the member it is, and its place
// in the kept-orders file. The store's table and rows and the kept-orders
// file all come from this list, so a new member of TrackedOrder is one more
// line here, at its end: its column goes last in the table, and with the
// next free place its field goes last in the file. Give its column a
// default: an older store gets the column, each row that default, when it
// is opened.
//
//   for (const qz::OrderField& f : qz::kOrderFields) ...   // f.column, f.column_type, f.column_default
//   qz::OrderCells row = qz::order_cells(order);           // one cell per field, in the list's order
//   qz::TrackedOrder back = qz::order_of_cells(row).order;
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "qzexchange/order/order.h"

namespace qz {

using OrderMember = std::variant<std::int64_t TrackedOrder::*, int TrackedOrder::*, double TrackedOrder::*,
                                 bool TrackedOrder::*, std::string TrackedOrder::*, Side TrackedOrder::*,
                                 Origin TrackedOrder::*, OrderState TrackedOrder::*>;

// The type of the member one of those points to.
template <class M>
struct OrderMemberOf;
template <class T>
struct OrderMemberOf<T TrackedOrder::*> {
  using type = T;
};
template <class M>
using OrderMemberType = typename OrderMemberOf<M>::type;

struct OrderField {
  const char* kept_name;  // in the kept-orders file
  const char* column;     // in the store's table "orders"
  // SQL: INTEGER for a whole number, a count and a yes/no (1 or 0), REAL
  // for a number, TEXT for a text, a side, an origin and a state.
  const char* column_type;
  // An SQL literal; none (nullptr) only for the columns of the first table,
  // which every store has.
  const char* column_default;
  OrderMember member;
  // Its place among the kept-orders file's fields: the file keeps the order
  // its fields were first written in.
  std::size_t kept_place;
};

// In the order of the store's columns: a new column goes last (an older
// store gets it appended).
inline constexpr OrderField kOrderFields[] = {
    {"key", "id", "INTEGER PRIMARY KEY", nullptr, &TrackedOrder::key, 0},
    {"id", "orderid", "TEXT NOT NULL", nullptr, &TrackedOrder::id, 1},
    {"client_id", "clientid", "TEXT NOT NULL", nullptr, &TrackedOrder::client_id, 2},
    {"pairname", "pairname", "TEXT NOT NULL", nullptr, &TrackedOrder::pairname, 3},
    {"side", "side", "TEXT NOT NULL", nullptr, &TrackedOrder::side, 22},
    {"origin", "origin", "TEXT NOT NULL", nullptr, &TrackedOrder::origin, 23},
    {"state", "state", "TEXT NOT NULL", nullptr, &TrackedOrder::state, 24},
    {"amount", "amount", "REAL NOT NULL", nullptr, &TrackedOrder::amount, 5},
    {"filled", "filled", "REAL NOT NULL", nullptr, &TrackedOrder::filled, 6},
    {"price", "price", "REAL NOT NULL", nullptr, &TrackedOrder::price, 8},
    {"sent_at", "sent_at", "REAL NOT NULL", nullptr, &TrackedOrder::sent_at, 9},
    {"type", "ordertype", "TEXT NOT NULL", "'limit'", &TrackedOrder::type, 4},
    {"cost", "cost", "REAL NOT NULL", "0", &TrackedOrder::cost, 7},
    {"booked", "booked", "REAL NOT NULL", "0", &TrackedOrder::booked, 11},
    {"booked_cost", "booked_cost", "REAL NOT NULL", "0", &TrackedOrder::booked_cost, 12},
    {"not_found", "not_found", "INTEGER NOT NULL", "0", &TrackedOrder::not_found, 13},
    {"not_found_since", "not_found_since", "REAL NOT NULL", "0", &TrackedOrder::not_found_since, 14},
    {"ended_at", "ended_at", "REAL NOT NULL", "0", &TrackedOrder::ended_at, 17},
    {"report_tag", "report_tag", "TEXT NOT NULL", "''", &TrackedOrder::report_tag, 18},
    {"report", "report", "TEXT NOT NULL", "''", &TrackedOrder::report, 19},
    {"delivered", "delivered", "INTEGER NOT NULL", "0", &TrackedOrder::delivered, 20},
    {"delivered_at", "delivered_at", "REAL NOT NULL", "0", &TrackedOrder::delivered_at, 21},
    {"odd_answers", "odd_answers", "INTEGER NOT NULL", "0", &TrackedOrder::odd_answers, 15},
    {"odd_answer", "odd_answer", "TEXT NOT NULL", "''", &TrackedOrder::odd_answer, 16},
    {"sent_on_exchange", "sent_on_exchange", "REAL NOT NULL", "0", &TrackedOrder::sent_on_exchange, 10},
    {"not_found_on_exchange", "not_found_on_exchange", "REAL NOT NULL", "0",
     &TrackedOrder::not_found_on_exchange, 25},
    {"ended_on_exchange", "ended_on_exchange", "REAL NOT NULL", "0", &TrackedOrder::ended_on_exchange, 26},
    {"delivered_on_exchange", "delivered_on_exchange", "REAL NOT NULL", "0",
     &TrackedOrder::delivered_on_exchange, 27},
};
inline constexpr std::size_t kOrderFieldCount = std::size(kOrderFields);

// The texts a side, an origin and a state are kept as, and back: none for a
// text that names no side; any text reads as an origin and a state (order.h).
inline const char* text_of(Side side) { return side_text(side); }
inline const char* text_of(Origin origin) { return origin_text(origin); }
inline const char* text_of(OrderState state) { return state_text(state); }
template <class T>
std::optional<T> value_of(const std::string& text);
template <>
inline std::optional<Side> value_of<Side>(const std::string& text) {
  return side_of(text);
}
template <>
inline std::optional<Origin> value_of<Origin>(const std::string& text) {
  return origin_of(text);
}
template <>
inline std::optional<OrderState> value_of<OrderState>(const std::string& text) {
  return state_of(text);
}
// A member kept as one of those texts.
template <class T>
inline constexpr bool kIsTextOfItsOwn =
    std::is_same_v<T, Side> || std::is_same_v<T, Origin> || std::is_same_v<T, OrderState>;

// The fields in the kept-orders file's order.
inline constexpr std::array<const OrderField*, kOrderFieldCount> kKeptFileOrder = [] {
  std::array<const OrderField*, kOrderFieldCount> order{};
  for (const OrderField& f : kOrderFields) order.at(f.kept_place) = &f;
  return order;
}();

// A field's value as the store keeps it: a whole number (also a count and a
// yes/no), a number, or a text (also a side, an origin and a state).
using OrderCell = std::variant<std::int64_t, double, std::string>;
// One cell per field of kOrderFields, in its order.
using OrderCells = std::vector<OrderCell>;

OrderCells order_cells(const TrackedOrder& order);

struct OrderOfCells {
  TrackedOrder order;
  // The field whose text names none of its values (a side neither "buy"
  // nor "sell"; the order keeps its default there) and that text; nullptr
  // when every cell read.
  const OrderField* unread = nullptr;
  std::string unread_text;
};
// The order of a row of cells (one per field, in the list's order, each of
// its column's kind). A count too large for its member is cut as a cast
// cuts it.
OrderOfCells order_of_cells(const OrderCells& cells);

namespace order_fields_check {

constexpr bool starts_with(const char* text, std::string_view word) {
  return std::string_view(text).substr(0, word.size()) == word;
}

// Each member's column holds its kind, and each place in the kept-orders
// file is taken once.
constexpr bool list_is_sound() {
  std::array<bool, kOrderFieldCount> placed{};
  for (const OrderField& f : kOrderFields) {
    if (f.kept_place >= kOrderFieldCount || placed.at(f.kept_place)) return false;
    placed.at(f.kept_place) = true;
    const bool kind_fits = std::visit(
        [&](auto member) {
          using T = OrderMemberType<decltype(member)>;
          if constexpr (std::is_same_v<T, double>) {
            return starts_with(f.column_type, "REAL");
          } else if constexpr (std::is_same_v<T, std::string> || kIsTextOfItsOwn<T>) {
            return starts_with(f.column_type, "TEXT");
          } else {
            return starts_with(f.column_type, "INTEGER");
          }
        },
        f.member);
    if (!kind_fits) return false;
  }
  return true;
}
static_assert(list_is_sound());

}  // namespace order_fields_check

}  // namespace qz
