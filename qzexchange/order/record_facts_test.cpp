// An exchange's order record read once into what the bot decides on.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "qzexchange/order/record_facts.h"

namespace qz {
namespace {

using json = nlohmann::ordered_json;

// Runs each row's record through record_facts and compares the result field by field. The rows
// cover values of the right type, decimal texts, nulls, words that name no side or state, wrong
// types, and a record that is an array.
TEST(RecordFacts, ReadsEachFieldOnceAndNamesTheFirstFigureItCannotRead) {
  // JSON text has no way to write infinity, so the value is put into the record directly to reach
  // the finiteness check.
  const double inf = std::numeric_limits<double>::infinity();
  // The rows fill these members by position, so a member added or moved here shifts the expected
  // values in every row.
  struct Case {
    const char* name;
    json record;
    std::string id, client_id, symbol;
    std::optional<OrderState> state;
    // Kept apart from side because the two can differ: "BUY" is a text, so this is true, yet it
    // names no side and side stays empty.
    bool tells_side;
    std::optional<Side> side;
    std::optional<double> amount, filled, cost, price, created_ms;
    std::string unreadable;
  };
  const Case cases[] = {
      {"a whole record in numbers",
       json{{"id", 1000},
            {"clientOrderId", "qz7"},
            {"symbol", "ETH/BTC"},
            {"status", "closed"},
            {"side", "buy"},
            {"type", "limit"},
            {"amount", 1.5},
            {"filled", 1.5},
            {"cost", 0.045},
            {"price", 0.03},
            {"timestamp", 1700000000000}},
       "1000", "qz7", "ETH/BTC", OrderState::filled, true, Side::buy, 1.5, 1.5, 0.045, 0.03, 1.7e12, ""},
      {"figures as decimal texts, an id as a text of a whole number",
       json{{"id", "0042"},
            {"status", "open"},
            {"amount", "2"},
            {"filled", "0.5"},
            {"price", "0.031"},
            {"timestamp", "1700000000000"}},
       "42", "", "", OrderState::open, false, std::nullopt, 2.0, 0.5, std::nullopt, 0.031, 1.7e12, ""},
      {"null and missing keys tell nothing",
       json{{"id", nullptr}, {"side", nullptr}, {"status", nullptr}, {"filled", nullptr}}, "", "", "",
       std::nullopt, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, ""},
      {"a side and a status in words of none", json{{"side", "BUY"}, {"status", "PENDING_NEW"}}, "", "", "",
       std::nullopt, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       ""},
      {"texts given as numbers are none", json{{"clientOrderId", 7}, {"symbol", 1}, {"side", 1}}, "", "", "",
       std::nullopt, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, ""},
      {"the first amount that is no number is named; the others are read",
       json{{"amount", 1.0}, {"filled", "lots"}, {"cost", json::array()}, {"price", 0.02}}, "", "", "",
       std::nullopt, false, std::nullopt, 1.0, std::nullopt, std::nullopt, 0.02, std::nullopt,
       "'filled' is no number"},
      {"a figure that is not finite is none", json{{"cost", inf}, {"price", inf}}, "", "", "", std::nullopt,
       false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       "'cost' is inf"},
      {"a record that is no map", json::array({1, 2}), "", "", "", std::nullopt, false, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "the record is no map"},
  };
  for (const Case& c : cases) {
    // The expectations below don't stop the test, so this puts the row's name on each failure.
    SCOPED_TRACE(c.name);
    const RecordFacts f = record_facts(c.record);
    EXPECT_EQ(f.id, c.id);
    EXPECT_EQ(f.client_id, c.client_id);
    EXPECT_EQ(f.symbol, c.symbol);
    EXPECT_EQ(f.state, c.state);
    EXPECT_EQ(f.tells_side, c.tells_side);
    EXPECT_EQ(f.side, c.side);
    // An empty optional equals only another empty one, so a figure that was not read cannot pass
    // for 0.0. Exact comparison works because a decimal text and the same literal give the same
    // double.
    EXPECT_EQ(f.amount, c.amount);
    EXPECT_EQ(f.filled, c.filled);
    EXPECT_EQ(f.cost, c.cost);
    EXPECT_EQ(f.price, c.price);
    // 1700000000000 is far below 2^53, so the integer converts to 1.7e12 without rounding.
    EXPECT_EQ(f.created_ms, c.created_ms);
    // In the infinity row cost and price are both infinite, but only cost is named, since price
    // gives no reason.
    EXPECT_EQ(f.unreadable, c.unreadable);
  }
}

}  // namespace
}  // namespace qz
