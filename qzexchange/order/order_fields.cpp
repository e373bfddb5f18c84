// An order to the store's cells and back, field by field as kOrderFields lists them.
#include "qzexchange/order/order_fields.h"

namespace qz {

// Both directions walk kOrderFields and visit each field's member pointer, whose type picks the
// conversion at compile time. Cell i belongs to list entry i, so the two functions must treat a
// member type alike. Reading notes a text it cannot convert and goes on with the remaining fields.
OrderCells order_cells(const TrackedOrder& order) {
  OrderCells cells;
  cells.reserve(kOrderFieldCount);
  for (const OrderField& f : kOrderFields) {
    std::visit(
        [&](auto member) {
          using T = OrderMemberType<decltype(member)>;
          const T& v = order.*member;
          if constexpr (kIsTextOfItsOwn<T>) {
            cells.emplace_back(std::string(text_of(v)));
          } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, double>) {
            cells.emplace_back(v);
          } else if constexpr (std::is_same_v<T, bool>) {
            cells.emplace_back(std::int64_t{v ? 1 : 0});
          } else {
            cells.emplace_back(static_cast<std::int64_t>(v));
          }
        },
        f.member);
  }
  return cells;
}

OrderOfCells order_of_cells(const OrderCells& cells) {
  OrderOfCells out;
  for (std::size_t i = 0; i < kOrderFieldCount; ++i) {
    const OrderField& f = kOrderFields[i];
    // A row shorter than the list throws std::out_of_range here; cells past the list's end are
    // ignored.
    const OrderCell& cell = cells.at(i);
    std::visit(
        [&](auto member) {
          using T = OrderMemberType<decltype(member)>;
          T& v = out.order.*member;
          if constexpr (kIsTextOfItsOwn<T>) {
            const std::string& text = std::get<std::string>(cell);
            if (const std::optional<T> value = value_of<T>(text)) {
              v = *value;
            } else if (!out.unread) {
              // Only the first unreadable text is kept. The pointer outlives this call because
              // kOrderFields has static storage.
              out.unread = &f;
              out.unread_text = text;
            }
          } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, double>) {
            // A cell of another kind throws std::bad_variant_access: an integer 0 is not accepted
            // for a double.
            v = std::get<T>(cell);
          } else if constexpr (std::is_same_v<T, bool>) {
            // Any nonzero integer reads as true, so a 2 would be written back as 1.
            v = std::get<std::int64_t>(cell) != 0;
          } else {
            v = static_cast<T>(std::get<std::int64_t>(cell));
          }
        },
        f.member);
  }
  return out;
}

}  // namespace qz
