// The bot's guesses are not the exchange's word: an order it gave up on
// (never found after the follow-ups) that the exchange books late is the
// bot's again, followed, its fill reported once and booked; an answer to a
// placement that does not say the order is surely not there (Binance's
// "Duplicate order sent.", a server error, a code no rule names) is looked
// up by the order's client id, and the look-up decides.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qzexchange/order_life_test_util.h"
#include "qzhelper/convert.h"

namespace {

using qz::testing::AccountLife;
using qz::testing::Venue;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// One account's life, built anew for each case of a table.
struct World : AccountLife {
  explicit World(Venue venue) : AccountLife(venue), kucoin(venue == Venue::kucoin) {}
  using AccountLife::acc;
  using AccountLife::execute;
  using AccountLife::followup;
  using AccountLife::strategy_buy;
  // The placement's path and method, where a test plays its answers.
  std::string placement_path() const { return kucoin ? "/api/v1/orders" : "/api/v3/order"; }
  qz::sim::LoopbackAnswer busy() const {
    return kucoin ? qz::sim::LoopbackAnswer(503, R"({"code":"503000","msg":"busy"})")
                  : qz::sim::LoopbackAnswer(503, R"({"code":-1000,"msg":"busy"})");
  }
  // The follow-up at `minutes` after the start, and its lines.
  std::vector<std::string> followup_at(double minutes) {
    acc.clock.set(start + minutes * 60.0);
    return followup();
  }
  // The buy price the account books now, BTC at 30000 USDT.
  double booked_buy_price() {
    acc.account().book_buy_prices(acc.pairs, [] { return std::optional<double>(30000.0); });
    return acc.pairs.at("ETH/BTC").getbuyprice();
  }
  bool kucoin;
  double start = acc.clock.now();
};

class OrderGuesses : public ::testing::TestWithParam<Venue> {};

// The buy's placement is answered 503 and the exchange books it only after
// the ten minutes of follow-ups have given it up as not taken. When it turns
// up (listed open, or filled between two follow-ups so that only a look-up
// shows it) it is the bot's again: its fill is reported once and sets the
// buy price.
TEST_P(OrderGuesses, AnOrderTheExchangeTakesAfterTheFollowUpsIsFollowedReportedAndBooked) {
  for (const bool listed_first : {true, false}) {
    SCOPED_TRACE(listed_first ? "listed open before it fills" : "filled between two follow-ups");
    World w(GetParam());
    w.acc.fake.hold_next(w.placement_path(), w.busy(), "POST");
    const std::vector<std::string> placed = w.execute(World::strategy_buy());
    ASSERT_THAT(placed, ElementsAre(StartsWith("buy order for ETH/BTC sent, result unknown, id qz")));
    const std::string client_id = placed[0].substr(placed[0].rfind(' ') + 1);
    for (double minutes : {5.0, 9.0, 14.0}) EXPECT_THAT(w.followup_at(minutes), IsEmpty()) << minutes;
    EXPECT_THAT(w.followup_at(16.0),
                ElementsAre("buy order for ETH/BTC not taken by the exchange, id " + client_id));
    EXPECT_TRUE(w.acc.fake.orders().empty());

    w.acc.fake.set_fill_mode(qz::sim::FillMode::open);
    w.acc.fake.carry_out_held();
    ASSERT_EQ(w.acc.fake.orders().size(), 1u);
    const qz::sim::Order booked = w.acc.fake.orders()[0];
    EXPECT_EQ(booked.client_id, client_id);
    if (listed_first) {
      EXPECT_THAT(w.followup_at(40.0),
                  ElementsAre(StartsWith("buy order for ETH/BTC turned up on the exchange after all: ")));
      EXPECT_THAT(w.followup_at(50.0), IsEmpty());
    }
    w.acc.fake.fill_order(booked.id, qz::to_float(booked.amount));
    EXPECT_THAT(w.followup_at(80.0),
                ElementsAre(::testing::AllOf(StartsWith("<b>bought</b> "), EndsWith(", id " + booked.id))));
    EXPECT_THAT(w.followup_at(140.0), IsEmpty());
    EXPECT_DOUBLE_EQ(w.booked_buy_price(), 0.031 * 30000.0);
    EXPECT_THAT(w.acc.account().tracked_orders(), IsEmpty());
  }
}

// An answer to a placement that does not say the order is surely not there
// makes the account look the order up by its client id before it says
// anything: the order stands on the exchange, and the line says so.
TEST_P(OrderGuesses, AnAnswerThatDoesNotSayTheOrderIsNotThereIsLookedUp) {
  struct Case {
    const char* what;
    bool binance_only;
  };
  for (const Case c : {Case{"Duplicate order sent.", true}, Case{"server error", false},
                       Case{"a code no rule names", false}}) {
    World w(GetParam());
    if (c.binance_only && w.kucoin) continue;
    SCOPED_TRACE(c.what);
    w.acc.fake.set_fill_mode(qz::sim::FillMode::open);
    const std::string what = c.what;
    if (what == "Duplicate order sent.") {
      // The placement reaches the exchange twice (a network that sends it
      // again): the second is refused as a duplicate of the first.
      w.acc.fake.repeat_next(w.placement_path(), "POST");
    } else if (what == "server error") {
      w.acc.fake.lose_answer_next(w.placement_path(), w.busy(), "POST");
    } else {
      w.acc.fake.lose_answer_next(
          w.placement_path(),
          w.kucoin ? qz::sim::LoopbackAnswer(200, R"({"code":"333333","msg":"something else"})")
                   : qz::sim::LoopbackAnswer(400, R"({"code":-3333,"msg":"Something else."})"),
          "POST");
    }
    const std::vector<std::string> lines = w.execute(World::strategy_buy());
    ASSERT_EQ(w.acc.fake.orders().size(), 1u);
    const qz::sim::Order booked = w.acc.fake.orders()[0];
    EXPECT_THAT(lines, ElementsAre(::testing::AllOf(StartsWith("buy order for ETH/BTC: 0.0000 of "),
                                                    EndsWith(" filled, order still open, id " + booked.id))));
    w.acc.fake.fill_order(booked.id, qz::to_float(booked.amount));
    EXPECT_THAT(w.followup_at(60.0), ElementsAre(StartsWith("<b>bought</b> ")));
    EXPECT_THAT(w.followup_at(120.0), IsEmpty());
    EXPECT_DOUBLE_EQ(w.booked_buy_price(), 0.031 * 30000.0);
  }
}

// The chat's order answered "Duplicate order sent.": the look-up finds it,
// and the command's reply says it stands.
TEST(OrderGuessesOnBinance, AChatOrderAnsweredDuplicateIsFoundByItsClientId) {
  World w(Venue::binance);
  w.acc.fake.set_fill_mode(qz::sim::FillMode::open);
  w.acc.fake.repeat_next(w.placement_path(), "POST");
  const qz::ChatPlacement p = w.acc.account().place_manual_order("ETH/BTC", "limit", "buy", 1.0, 0.029);
  ASSERT_EQ(w.acc.fake.orders().size(), 1u);
  EXPECT_EQ(p.order.id, w.acc.fake.orders()[0].id);
  EXPECT_EQ(p.order.state, qz::OrderState::open);
  EXPECT_TRUE(p.fill_told);
}

INSTANTIATE_TEST_SUITE_P(Exchanges, OrderGuesses, ::testing::Values(Venue::binance, Venue::kucoin),
                         [](const ::testing::TestParamInfo<Venue>& info) {
                           return info.param == Venue::binance ? "binance" : "kucoin";
                         });

}  // namespace
