#include "qzbot/orders/order_columns.h"

#include <type_traits>

#include "qzexchange/order/order_fields.h"

namespace qz::bot {

// The store's rows are the order's cells as they stand.
static_assert(std::is_same_v<QZDatabase::OrderCell, OrderCell>);

std::vector<QZDatabase::OrderColumn> order_columns() {
  std::vector<QZDatabase::OrderColumn> columns;
  columns.reserve(kOrderFieldCount);
  for (const OrderField& f : kOrderFields)
    columns.push_back({f.column, f.column_type, f.column_default ? f.column_default : ""});
  return columns;
}

}  // namespace qz::bot
