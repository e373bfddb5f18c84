// The table "orders" of the bot's store as the bot keeps it: a column for
// each field of an order (qzexchange/order/order_fields.h). Whatever opens the
// bot's store opens it with these columns, and so finds the table (or
// leaves it) as the bot keeps it.
//
//   IniSection section{{"dbfile", "bot.db"}};
//   qz::QZDatabase db(section, qz::bot::order_columns());
#pragma once

#include <vector>

#include "qzdatabase/qzdatabase.h"

namespace qz::bot {

std::vector<QZDatabase::OrderColumn> order_columns();

}  // namespace qz::bot
