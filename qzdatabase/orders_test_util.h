// The table "orders" laid out as the bot lays it out (qzbot/orders/order_columns.h
// gives the same from the order's fields), for the tests that open a store.
//
//   qz::QZDatabase db(section, qz::testing::kOrderColumns);
#pragma once

#include <vector>

#include "qzdatabase/qzdatabase.h"

namespace qz::testing {

inline const std::vector<QZDatabase::OrderColumn> kOrderColumns = {
    {"id", "INTEGER PRIMARY KEY", ""},
    {"orderid", "TEXT NOT NULL", ""},
    {"clientid", "TEXT NOT NULL", ""},
    {"pairname", "TEXT NOT NULL", ""},
    {"side", "TEXT NOT NULL", ""},
    {"origin", "TEXT NOT NULL", ""},
    {"state", "TEXT NOT NULL", ""},
    {"amount", "REAL NOT NULL", ""},
    {"filled", "REAL NOT NULL", ""},
    {"price", "REAL NOT NULL", ""},
    {"sent_at", "REAL NOT NULL", ""},
    {"ordertype", "TEXT NOT NULL", "'limit'"},
    {"cost", "REAL NOT NULL", "0"},
    {"booked", "REAL NOT NULL", "0"},
    {"booked_cost", "REAL NOT NULL", "0"},
    {"not_found", "INTEGER NOT NULL", "0"},
    {"not_found_since", "REAL NOT NULL", "0"},
    {"ended_at", "REAL NOT NULL", "0"},
    {"report_tag", "TEXT NOT NULL", "''"},
    {"report", "TEXT NOT NULL", "''"},
    {"delivered", "INTEGER NOT NULL", "0"},
    {"delivered_at", "REAL NOT NULL", "0"},
    {"odd_answers", "INTEGER NOT NULL", "0"},
    {"odd_answer", "TEXT NOT NULL", "''"},
    {"sent_on_exchange", "REAL NOT NULL", "0"},
};

}  // namespace qz::testing
