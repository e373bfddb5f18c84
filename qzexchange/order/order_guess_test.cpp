// The bot's guesses are not the exchange's word: an order it gave up on
// (never found after the follow-ups) that the exchange books late is the
// bot's again, followed, its fill reported once and booked, and until then
// it holds the next buy of its pair back; an answer to a placement that does
// not say the order is surely not there (Binance's "Duplicate order sent.",
// a server error, a code no rule names), or a refusal its own earlier copy
// can cause, is looked up by the order's client id, and the look-up decides;
// what a look-up no longer knows is searched in the exchange's order
// history before it counts as not there; and an order is known by its pair
// and its id, or by its client id.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qzexchange/order/order_life_test_util.h"
#include "qzhelper/convert.h"

namespace {

using qz::testing::AccountLife;
using qz::testing::Venue;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// One account's life, built anew for each case of a table.
struct World : AccountLife {
  explicit World(Venue venue) : AccountLife(venue), kucoin(venue == Venue::kucoin) {}
  using AccountLife::acc;
  using AccountLife::chat_order;
  using AccountLife::execute;
  using AccountLife::followup;
  using AccountLife::open_order;
  using AccountLife::restart;
  using AccountLife::stoploss;
  using AccountLife::store;
  using AccountLife::strategy_buy;
  // The placement's path and method, where a test plays its answers.
  std::string placement_path() const { return kucoin ? "/api/v1/orders" : "/api/v3/order"; }
  // A proxy's error page in place of the exchange's answer.
  static qz::sim::LoopbackAnswer proxy_page() {
    return qz::sim::LoopbackAnswer(
        502, "<html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1></body></html>");
  }
  qz::sim::LoopbackAnswer busy() const {
    return kucoin ? qz::sim::LoopbackAnswer(503, R"({"code":"503000","msg":"busy"})")
                  : qz::sim::LoopbackAnswer(503, R"({"code":-1000,"msg":"busy"})");
  }
  // The follow-up at `minutes` after the start, and its lines.
  std::vector<std::string> followup_at(double minutes) {
    acc.clock.set(start + minutes * 60.0);
    return followup();
  }
  // The buy's placement held back (answered 503, not booked) and given up
  // by its follow-ups as not taken; its client id.
  std::string held_buy_given_up() {
    acc.fake.hold_next(placement_path(), busy(), "POST");
    const std::vector<std::string> placed = execute(strategy_buy());
    EXPECT_THAT(placed, ::testing::ElementsAre(
                            ::testing::StartsWith("buy order for ETH/BTC sent, result unknown, id qz")));
    std::string client_id = placed.empty() ? "" : placed[0].substr(placed[0].rfind(' ') + 1);
    for (double minutes : {5.0, 9.0, 14.0}) followup_at(minutes);
    EXPECT_THAT(followup_at(16.0),
                ::testing::ElementsAre("buy order for ETH/BTC not taken by the exchange, id " + client_id));
    return client_id;
  }
  // `n` sales of ETH/BTC given up on as never found an hour before the
  // start, kept in the store (a restart reads them).
  void keep_sales_given_up(int n) {
    for (int i = 0; i < n; ++i) {
      qz::TrackedOrder t;
      t.key = 100 + i;
      t.client_id = "qzgivenup" + std::to_string(i);
      t.pairname = "ETH/BTC";
      t.side = qz::Side::sell;
      t.state = qz::OrderState::never_found;
      t.amount = 0.1;
      t.price = 0.03;
      t.sent_at = start - 3600.0;
      t.ended_at = start - 3000.0;
      t.delivered = true;
      t.delivered_at = start - 3000.0;
      store.kept[t.key] = t;
    }
  }
  // A strategy buy refused for funds (an order placed on the exchange's
  // site just before took them; it is gone again after): its client id.
  std::string buy_refused_for_funds() {
    acc.fake.place_on_site_before_next(placement_path(), "ETH/BTC", "buy", "0.03", "33", "POST");
    EXPECT_THAT(execute(strategy_buy()),
                ::testing::ElementsAre(::testing::StartsWith("buy order for ETH/BTC refused (")));
    EXPECT_EQ(acc.fake.orders().size(), 1u);
    if (!acc.fake.orders().empty()) acc.fake.forget_order(acc.fake.orders()[0].id);
    return acc.account().journal().orders().back().client_id;
  }
  // The buy price the account books now, BTC at 30000 USDT.
  double booked_buy_price() {
    acc.account().book_buy_prices(acc.pairs, [] { return std::optional<double>(30000.0); });
    return acc.pairs.at("ETH/BTC").getbuyprice();
  }
  // This computer's clock set by `seconds` (by hand, or by a time service
  // that had let it drift), the exchange's clock left as it was.
  void set_computers_clock(double seconds) {
    acc.clock.step(seconds);
    exchange_ahead_ms -= std::llround(seconds * 1000.0);
    acc.fake.set_server_offset_ms(exchange_ahead_ms);
  }
  // Time passes until the exchange's clock shows `minutes` after the start.
  void exchange_at(double minutes) {
    acc.clock.set(start + minutes * 60.0 - static_cast<double>(exchange_ahead_ms) / 1000.0);
  }
  bool kucoin;
  double start = acc.clock.now();
  std::int64_t exchange_ahead_ms = 0;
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
    EXPECT_THAT(w.acc.account().journal().active(), IsEmpty());
  }
}

// A buy sent while this computer's clock was hours ahead, given up, and
// booked by the exchange after the clock was set right: the exchange's
// order history is searched from the time it was sent on the exchange's
// clock as measured then, not from this computer's time of it shifted by
// today's offset (hours after the order).
TEST_P(OrderGuesses, ABuySentWhileThisComputersClockWasAheadIsFoundAfterTheClockIsSetRight) {
  World w(GetParam());
  constexpr double kAhead = 4 * 3600.0;
  w.acc.fake.set_server_offset_ms(static_cast<std::int64_t>(-kAhead * 1000.0));
  w.held_buy_given_up();
  // The clock is set right; the exchange books the buy, it fills, and its
  // record leaves the look-ups (the history keeps an order with fills).
  w.acc.fake.set_server_offset_ms(0);
  w.acc.clock.set(w.start - kAhead + 30 * 60.0);
  w.acc.fake.carry_out_held();
  ASSERT_EQ(w.acc.fake.orders().size(), 1u);
  const qz::sim::Order booked = w.acc.fake.orders()[0];
  w.acc.fake.forget_order(booked.id, "ETH/BTC");
  EXPECT_THAT(w.followup(),
              ElementsAre(::testing::AllOf(StartsWith("<b>bought</b> "), EndsWith(", id " + booked.id))));
  EXPECT_THAT(w.acc.account().journal().active(), IsEmpty());
}

// An order placed outside the bot while this computer's clock is hours
// behind the exchange's: its "sent" is the exchange's own creation time, so
// its history is searched from there, not from that time shifted again by
// the offset (hours after the order). A part of it fills and the user
// cancels the rest on the site, which purges it from the look-ups.
TEST_P(OrderGuesses, AnOrderPlacedOutsideTheBotIsFoundInTheHistoryWhateverThisComputersClock) {
  World w(GetParam());
  constexpr double kBehind = 4 * 3600.0;
  w.acc.fake.set_server_offset_ms(static_cast<std::int64_t>(kBehind * 1000.0));
  const std::string id = w.acc.fake.add_open_order("ETH/BTC", "sell", "0.032", "1.0");
  EXPECT_THAT(w.followup_at(5.0), IsEmpty());
  ASSERT_EQ(w.acc.account().journal().active().size(), 1u);
  w.acc.fake.fill_order(id, 0.4, "ETH/BTC");
  w.acc.fake.forget_order(id, "ETH/BTC");
  std::vector<std::string> lines;
  for (double minutes : {65.0, 125.0, 185.0, 245.0})
    for (const std::string& line : w.followup_at(minutes)) lines.push_back(line);
  EXPECT_THAT(lines, ElementsAre(::testing::AllOf(::testing::HasSubstr("0.4000 of 1.0000 filled"),
                                                  EndsWith(", id " + id))));
  EXPECT_THAT(w.acc.account().journal().active(), IsEmpty());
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
  const qz::ChatPlacement p =
      w.acc.account().place_manual_order("ETH/BTC", "limit", qz::Side::buy, 1.0, 0.029);
  ASSERT_EQ(w.acc.fake.orders().size(), 1u);
  EXPECT_EQ(p.order.id, w.acc.fake.orders()[0].id);
  EXPECT_EQ(p.order.state, qz::OrderState::open);
  EXPECT_TRUE(p.fill_told);
}

// Binance numbers orders per market: the user's BTC/USDT order can carry the
// id of the bot's ETH/BTC buy. Neither is taken for the other: the user's is
// adopted as the user's, the buy's fill is reported once, and /delorder
// cancels the order of the pair it names.
TEST_P(OrderGuesses, AnotherPairsOrderWithTheSameIdIsNotTheFollowedOne) {
  World w(GetParam());
  const std::string eth = w.open_order("ETH/BTC", "buy", 0.5, 0.031);
  const std::string btc = w.acc.fake.add_open_order("BTC/USDT", "sell", "31000", "0.1");
  if (!w.kucoin) {
    ASSERT_EQ(btc, eth);
  }
  EXPECT_THAT(w.followup_at(5.0), IsEmpty());
  const std::vector<qz::TrackedOrder> followed = w.acc.account().journal().active();
  ASSERT_EQ(followed.size(), 2u);
  EXPECT_EQ(followed[0].pairname, "ETH/BTC");
  EXPECT_EQ(followed[0].state, qz::OrderState::open);
  EXPECT_EQ(followed[0].odd_answers, 0);
  EXPECT_EQ(followed[1].pairname, "BTC/USDT");
  EXPECT_EQ(followed[1].origin, qz::Origin::outside);

  for (const qz::sim::Order& o : w.acc.fake.orders())
    if (o.symbol == "ETH/BTC") w.acc.fake.fill_order(eth, qz::to_float(o.amount), "ETH/BTC");
  EXPECT_THAT(w.followup_at(65.0),
              ElementsAre(::testing::AllOf(StartsWith("<b>bought</b> "), EndsWith(", id " + eth))));
  EXPECT_DOUBLE_EQ(w.booked_buy_price(), 0.031 * 30000.0);

  qz::QZExchange::ChatCancel c;
  qz::testing::stdout_of([&] { c = w.acc.account().cancel_by_chat(btc, "BTC/USDT"); });
  ASSERT_NE(c.key, 0);
  EXPECT_EQ(w.acc.account().journal().get(c.key)->pairname, "BTC/USDT");
  for (const qz::sim::Order& o : w.acc.fake.orders())
    EXPECT_EQ(o.status, o.symbol == "BTC/USDT" ? "canceled" : "closed") << o.symbol;
}

// An order that settled while its placement's answer was lost (a proxy's
// error page): KuCoin's look-up by client id no longer knows a settled
// order, so the exchange's order history tells its fill, never "not taken".
// And an order the exchange purged from its records (cancelled on its site)
// after a part of it filled is found there with that fill.
TEST_P(OrderGuesses, WhatALookUpNoLongerKnowsIsFoundInTheExchangesHistory) {
  {
    SCOPED_TRACE("filled at once, its answer lost");
    World w(GetParam());
    w.acc.fake.lose_answer_next(w.placement_path(), World::proxy_page(), "POST");
    EXPECT_THAT(w.execute(World::strategy_buy()), ElementsAre(StartsWith("<b>bought</b> ")));
    for (double minutes : {60.0, 120.0}) EXPECT_THAT(w.followup_at(minutes), IsEmpty()) << minutes;
    // Booked at once, at the BTC price of the run.
    EXPECT_NEAR(w.booked_buy_price(), 0.031 * 30000.0, 1.0);
  }
  {
    SCOPED_TRACE("a part filled, then purged on the site");
    World w(GetParam());
    w.acc.fake.set_fill_mode(qz::sim::FillMode::partial, 0.5);
    w.acc.fake.lose_answer_next(w.placement_path(), World::proxy_page(), "POST");
    w.execute({qz::TradeOrder("ETH/BTC", "sell", 1.0, 0.030, -1.0, qz::TradeOrder::NOTHING)});
    ASSERT_EQ(w.acc.fake.orders().size(), 1u);
    const std::string id = w.acc.fake.orders()[0].id;
    w.acc.fake.forget_order(id, "ETH/BTC");
    EXPECT_THAT(w.followup_at(60.0),
                ElementsAre(::testing::AllOf(::testing::HasSubstr("0.5000 of 1.0000 filled, order cancelled"),
                                             EndsWith(", id " + id))));
    EXPECT_THAT(w.followup_at(120.0), IsEmpty());
  }
}

// The network carries the placement twice: the first copy is taken and
// fills, the second is refused for the funds the first took. The refusal
// is looked up by the client id, and the first copy's fill is reported and
// booked (the strategy's order and the chat's alike).
TEST_P(OrderGuesses, ARefusalOfASecondCopyDoesNotEndTheOrderTheFirstPlaced) {
  {
    SCOPED_TRACE("the strategy's buy");
    World w(GetParam());
    w.acc.fake.set_balance("BTC", 0.02);  // pays for one copy only
    w.acc.fake.repeat_next(w.placement_path(), "POST");
    EXPECT_THAT(w.execute(World::strategy_buy()), ElementsAre(StartsWith("<b>bought</b> ")));
    ASSERT_EQ(w.acc.fake.orders().size(), 1u);
    EXPECT_THAT(w.followup_at(60.0), IsEmpty());
    EXPECT_NEAR(w.booked_buy_price(), 0.031 * 30000.0, 1.0);
  }
  {
    // The order's time is the exchange's: the history is searched from
    // there, not from this computer's clock, hours ahead.
    SCOPED_TRACE("the strategy's buy, this computer's clock four hours ahead");
    World w(GetParam());
    w.acc.fake.set_server_offset_ms(std::int64_t{-4} * 3600 * 1000);
    w.acc.fake.set_balance("BTC", 0.02);
    w.acc.fake.repeat_next(w.placement_path(), "POST");
    EXPECT_THAT(w.execute(World::strategy_buy()), ElementsAre(StartsWith("<b>bought</b> ")));
    ASSERT_EQ(w.acc.fake.orders().size(), 1u);
  }
  {
    SCOPED_TRACE("the chat's buy");
    World w(GetParam());
    w.acc.fake.set_balance("BTC", 0.04);
    w.acc.fake.repeat_next(w.placement_path(), "POST");
    qz::ChatPlacement p;
    qz::testing::stdout_of(
        [&] { p = w.acc.account().place_manual_order("ETH/BTC", "limit", qz::Side::buy, 1.0, 0.031); });
    ASSERT_EQ(w.acc.fake.orders().size(), 1u);
    EXPECT_EQ(p.order.state, qz::OrderState::filled);
    EXPECT_EQ(p.order.id, w.acc.fake.orders()[0].id);
  }
}

// The same, on an exchange that does not know a new order for two minutes
// (its look-ups, listing and history alike): the refusal of the second copy
// (for the funds the first took, or for the client id the first, still
// open, holds) decides nothing while the look-ups find nothing. The order
// stays in doubt, the next buy of its pair waits, and the first copy's fill
// is reported and booked when the exchange shows it.
TEST_P(OrderGuesses, ARefusalOfASecondCopyDecidesNothingWhileTheExchangeDoesNotKnowTheFirst) {
  for (const bool fills_at_once : {true, false}) {
    SCOPED_TRACE(fills_at_once ? "first copy filled: the second refused for funds"
                               : "first copy open: the second refused for its client id");
    World w(GetParam());
    w.acc.fake.set_balance("BTC", 0.02);  // pays for one copy only
    w.acc.fake.set_fill_mode(fills_at_once ? qz::sim::FillMode::fill : qz::sim::FillMode::open);
    w.acc.fake.set_new_order_lag(120.0);
    w.acc.fake.repeat_next(w.placement_path(), "POST");
    const std::vector<std::string> placed = w.execute(World::strategy_buy());
    ASSERT_EQ(w.acc.fake.orders().size(), 1u);
    const qz::sim::Order booked = w.acc.fake.orders()[0];
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_THAT(placed[0], ::testing::Not(::testing::HasSubstr("didn't work -")));
    EXPECT_THAT(placed[0], ::testing::HasSubstr(booked.client_id));

    w.acc.clock.set(w.start + 60.0);
    EXPECT_THAT(w.execute(World::strategy_buy()),
                ElementsAre(StartsWith("buy order for ETH/BTC not sent - ")));
    EXPECT_EQ(w.acc.fake.orders().size(), 1u);  // no second buy

    if (!fills_at_once) {
      EXPECT_THAT(w.followup_at(30.0), ElementsAre(::testing::AllOf(HasSubstr("order still open"),
                                                                    EndsWith(", id " + booked.id))));
      w.acc.fake.fill_order(booked.id, qz::to_float(booked.amount));
    }
    EXPECT_THAT(w.followup_at(60.0), ::testing::Contains(::testing::AllOf(StartsWith("<b>bought</b> "),
                                                                          EndsWith(", id " + booked.id))));
    EXPECT_THAT(w.followup_at(120.0), IsEmpty());
    EXPECT_DOUBLE_EQ(w.booked_buy_price(), 0.031 * 30000.0);
  }
}

// A stop-loss sale carried twice: the first copy sells the coins, the
// second is refused for them while the exchange does not know the first.
// The sale is followed as the bot's guess, and its fill is reported when
// the exchange shows it.
TEST_P(OrderGuesses, AStopLossSaleWhoseSecondCopyIsRefusedIsReportedWhenItTurnsUp) {
  World w(GetParam());
  w.acc.fake.set_new_order_lag(120.0);
  w.acc.fake.repeat_next(w.placement_path(), "POST");
  w.execute(World::stoploss());
  ASSERT_EQ(w.acc.fake.orders().size(), 1u);
  const qz::sim::Order sold = w.acc.fake.orders()[0];
  EXPECT_EQ(sold.status, "closed");
  ASSERT_EQ(w.acc.account().journal().orders().size(), 1u);
  EXPECT_EQ(w.acc.account().journal().orders()[0].state, qz::OrderState::never_found);
  EXPECT_THAT(w.followup_at(60.0),
              ElementsAre(::testing::AllOf(StartsWith("<b>sold</b> "), EndsWith(", id " + sold.id))));
}

// A chat /buy whose second copy is refused for funds while the exchange
// does not know the first yet is not told a refusal: its fate is unknown,
// and the first copy's fill is reported when the exchange shows it.
TEST_P(OrderGuesses, AChatBuyWhoseSecondCopyIsRefusedIsNotToldARefusal) {
  World w(GetParam());
  w.acc.fake.set_balance("BTC", 0.02);
  w.acc.fake.set_new_order_lag(120.0);
  w.acc.fake.repeat_next(w.placement_path(), "POST");
  qz::testing::stdout_of([&] {
    EXPECT_THROW(w.acc.account().place_manual_order("ETH/BTC", "limit", qz::Side::buy, 0.5, 0.031),
                 qz::RefusalInDoubt);
  });
  ASSERT_EQ(w.acc.fake.orders().size(), 1u);
  EXPECT_THAT(w.followup_at(60.0), ::testing::Contains(StartsWith("<b>bought</b> ")));
  EXPECT_DOUBLE_EQ(w.booked_buy_price(), 0.031 * 30000.0);
}

// A buy given up as never found may still be booked by the exchange: while
// it is in doubt the strategy's next buy of its pair is held back (the chat
// hears it once), until the buy turns up, or a day after it was sent.
TEST_P(OrderGuesses, ABuyGivenUpHoldsTheNextBuyOfItsPairBackUntilItsDoubtIsSettled) {
  for (const bool booked_late : {true, false}) {
    SCOPED_TRACE(booked_late ? "booked late" : "never booked");
    World w(GetParam());
    const std::string client_id = w.held_buy_given_up();

    w.acc.clock.set(w.start + 3600.0);
    EXPECT_THAT(w.execute(World::strategy_buy()),
                ElementsAre("buy order for ETH/BTC not sent - the buy order " + client_id +
                            " was never found on the exchange, which may still book it: buys of ETH/BTC "
                            "wait until it turns up or a day has passed since it was sent"));
    w.acc.clock.set(w.start + 7200.0);
    EXPECT_THAT(w.execute(World::strategy_buy()), IsEmpty());  // said once
    EXPECT_TRUE(w.acc.fake.orders().empty());

    if (booked_late) {
      w.acc.fake.carry_out_held();
      EXPECT_THAT(
          w.followup_at(130.0),
          ElementsAre(StartsWith("<b>bought</b> "),
                      ::testing::AllOf(StartsWith("buy order "),
                                       EndsWith(" for ETH/BTC found on the exchange - no longer in doubt"))));
      EXPECT_EQ(w.acc.fake.orders().size(), 1u);
    } else {
      EXPECT_THAT(w.followup_at(25 * 60.0),  // minutes: 25 hours
                  ElementsAre("buy order " + client_id +
                              " for ETH/BTC not found on the exchange within a day of its sending - buys of "
                              "ETH/BTC go on"));
      w.acc.clock.set(w.start + 25 * 3600.0 + 60.0);
      EXPECT_THAT(w.execute(World::strategy_buy()), ElementsAre(StartsWith("<b>bought</b> ")));
      EXPECT_EQ(w.acc.fake.orders().size(), 1u);
    }
  }
}

// A buy refused for funds (the BTC taken by the user's order on the
// exchange's site, free again soon after) may be the refusal of a second
// copy: it holds the next buy of its pair back until the look-ups of the
// follow-ups after it (three, over at least ten minutes, the order history
// searched) find no copy. Then the hold ends, told once, and the next buy
// goes out - whether the refused buy was the strategy's or the chat's.
TEST_P(OrderGuesses, ABuyRefusedForFundsHoldsTheNextBuyOnlyUntilTheLookUpsFindNoCopy) {
  for (const bool chat : {false, true}) {
    SCOPED_TRACE(chat ? "chat" : "strategy");
    World w(GetParam());
    w.acc.fake.place_on_site_before_next(w.placement_path(), "ETH/BTC", "buy", "0.03", "33", "POST");
    if (chat) {
      qz::testing::stdout_of([&] {
        EXPECT_THROW(w.acc.account().place_manual_order("ETH/BTC", "limit", qz::Side::buy, 0.5, 0.031),
                     qz::RefusalInDoubt);
      });
    } else {
      EXPECT_THAT(w.execute(World::strategy_buy()),
                  ElementsAre(StartsWith("buy order for ETH/BTC refused (")));
    }
    ASSERT_EQ(w.acc.fake.orders().size(), 1u);  // the user's, on the site
    w.acc.fake.forget_order(w.acc.fake.orders()[0].id);
    ASSERT_EQ(w.acc.account().journal().orders().size(), 1u);
    const std::string client_id = w.acc.account().journal().orders()[0].client_id;

    EXPECT_THAT(w.followup_at(5.0), IsEmpty());
    w.acc.clock.set(w.start + 6 * 60.0);
    EXPECT_THAT(
        w.execute(World::strategy_buy()),
        ElementsAre("buy order for ETH/BTC not sent - the buy order " + client_id +
                    " was refused for funds, and the exchange may hold an earlier copy of it: buys of "
                    "ETH/BTC wait until it turns up or the look-ups of the next follow-ups find none"));
    EXPECT_THAT(w.followup_at(10.0), IsEmpty());
    EXPECT_THAT(w.followup_at(14.0), IsEmpty());  // three look-ups, not ten minutes since the first
    w.acc.clock.set(w.start + 14.5 * 60.0);
    EXPECT_THAT(w.execute(World::strategy_buy()), IsEmpty());  // still held, said once
    EXPECT_THAT(
        w.followup_at(16.0),
        ElementsAre(
            "buy order " + client_id +
            " for ETH/BTC: the exchange holds no earlier copy of it (3 look-ups over the last 11 "
            "minutes, its order history included) - it was refused for funds, and buys of ETH/BTC go on"));
    EXPECT_THAT(w.followup_at(20.0), IsEmpty());  // told once
    w.acc.clock.set(w.start + 21 * 60.0);
    EXPECT_THAT(w.execute(World::strategy_buy()), ElementsAre(StartsWith("<b>bought</b> ")));
    EXPECT_EQ(w.acc.fake.orders().size(), 1u);
  }
}

// The wall clock set back ten hours between the refusal and the first
// look-up, or between two look-ups: the refusal is not taken for a lost
// order (held for a day), and the look-ups' ten minutes are neither
// stretched by the hours the clock went back nor cut short: the hold is
// measured on the clock no step of the wall clock moves.
TEST_P(OrderGuesses, AStepOfTheWallClockNeitherStretchesNorCutsTheHoldOfARefusedBuy) {
  for (const std::size_t looks_before_step : {0u, 1u, 2u}) {
    SCOPED_TRACE(looks_before_step);
    World w(GetParam());
    const std::string client_id = w.buy_refused_for_funds();
    // The follow-ups at 5, 10, 14 and 16 minutes after the refusal.
    const std::vector<double> gaps = {5.0, 5.0, 4.0, 2.0};
    std::vector<std::string> last;
    for (std::size_t i = 0; i < gaps.size(); ++i) {
      if (i == looks_before_step) w.set_computers_clock(-10 * 3600.0);
      w.acc.clock.advance(gaps[i] * 60.0);
      last = w.followup();
      if (i + 1 < gaps.size()) {
        EXPECT_THAT(last, IsEmpty()) << i;
      }
      if (i == 1) {
        EXPECT_THAT(
            w.execute(World::strategy_buy()),
            ElementsAre("buy order for ETH/BTC not sent - the buy order " + client_id +
                        " was refused for funds, and the exchange may hold an earlier copy of it: buys of "
                        "ETH/BTC wait until it turns up or the look-ups of the next follow-ups find none"));
      }
    }
    EXPECT_THAT(
        last,
        ElementsAre(
            "buy order " + client_id +
            " for ETH/BTC: the exchange holds no earlier copy of it (3 look-ups over the last 11 "
            "minutes, its order history included) - it was refused for funds, and buys of ETH/BTC go on"));
    w.acc.clock.advance(5 * 60.0);
    EXPECT_THAT(w.execute(World::strategy_buy()), ElementsAre(StartsWith("<b>bought</b> ")));
  }
}

// An order whose placement answer was lost is given up as not taken after
// three look-ups in a row over ten minutes: the wall clock set back ten
// hours, or on by one, between the look-ups neither holds the order (and
// its pair's buys) for the hours it went back nor gives it up early.
TEST_P(OrderGuesses, AStepOfTheWallClockNeitherStretchesNorCutsTheTenMinutesBeforeAnOrderIsGivenUp) {
  for (const double step : {-10 * 3600.0, 3600.0}) {
    SCOPED_TRACE(step);
    World w(GetParam());
    w.acc.fake.hold_next(w.placement_path(), w.busy(), "POST");
    const std::vector<std::string> placed = w.execute(World::strategy_buy());
    ASSERT_THAT(placed, ElementsAre(StartsWith("buy order for ETH/BTC sent, result unknown, id qz")));
    const std::string client_id = placed[0].substr(placed[0].rfind(' ') + 1);
    // The follow-ups at 5, 9, 14 and 16 minutes after the placement, the
    // step after the first.
    const std::vector<double> gaps = {5.0, 4.0, 5.0, 2.0};
    for (std::size_t i = 0; i < gaps.size(); ++i) {
      if (i == 1) w.set_computers_clock(step);
      w.acc.clock.advance(gaps[i] * 60.0);
      const std::vector<std::string> lines = w.followup();
      if (i + 1 < gaps.size())
        EXPECT_THAT(lines, IsEmpty()) << i;
      else
        EXPECT_THAT(lines, ElementsAre("buy order for ETH/BTC not taken by the exchange, id " + client_id));
    }
  }
}

// The same with a restart once the clock is set right: the new process
// knows only the times the journal kept, and the first look-up is kept no
// earlier than the refusal, so the refusal still reads as one.
TEST_P(OrderGuesses, ARefusedBuyLookedUpAfterTheWallClockWentBackIsStillARefusalAfterARestart) {
  World w(GetParam());
  w.buy_refused_for_funds();
  w.set_computers_clock(-10 * 3600.0);
  for (const double gap : {5.0, 5.0, 4.0}) {
    w.acc.clock.advance(gap * 60.0);
    EXPECT_THAT(w.followup(), IsEmpty());
  }
  w.set_computers_clock(10 * 3600.0);
  w.acc.clock.advance(2 * 60.0);
  w.restart();
  w.acc.clock.advance(60.0);
  EXPECT_THAT(w.execute(World::strategy_buy()), ElementsAre(StartsWith("<b>bought</b> ")));

  // A restart after the first look-up, and the clock set back after it:
  // the new process reads the kept times while its clock is right.
  World v(GetParam());
  v.buy_refused_for_funds();
  v.acc.clock.advance(5 * 60.0);
  EXPECT_THAT(v.followup(), IsEmpty());
  v.acc.clock.advance(60.0);
  v.restart();
  v.set_computers_clock(-10 * 3600.0);
  for (const double gap : {4.0, 4.0, 4.0}) {
    v.acc.clock.advance(gap * 60.0);
    v.followup();
  }
  EXPECT_THAT(v.execute(World::strategy_buy()), ElementsAre(StartsWith("<b>bought</b> ")));

  // A restart while the clock is set back: the kept times lie ahead of it,
  // and the look-ups' minutes count from the start instead of hours later.
  World u(GetParam());
  u.buy_refused_for_funds();
  u.acc.clock.advance(5 * 60.0);
  EXPECT_THAT(u.followup(), IsEmpty());
  u.set_computers_clock(-10 * 3600.0);
  u.restart();
  for (const double gap : {4.0, 4.0, 4.0}) {
    u.acc.clock.advance(gap * 60.0);
    u.followup();
  }
  EXPECT_THAT(u.execute(World::strategy_buy()), ElementsAre(StartsWith("<b>bought</b> ")));
}

// A placement carried twice and taken twice under one client id: the copy
// the journal follows is purged from the exchange's records (cancelled on
// its site before anything filled), and its twin, filled, is in the order
// history under the same client id. The history names the followed order
// by its id, not by the client id alone: the followed one is no longer
// known after the follow-ups, and the next buy of the pair goes out.
TEST_P(OrderGuesses, ATwinUnderTheSameClientIdInTheHistoryIsNotTheFollowedOrder) {
  World w(GetParam());
  const std::string id = w.open_order("ETH/BTC", "buy", 0.5, 0.031);
  const std::string client_id = w.acc.fake.orders().at(0).client_id;
  const std::string twin = w.acc.fake.add_open_order("ETH/BTC", "buy", "0.031", "0.5", client_id);
  w.acc.fake.fill_order(twin, 0.5, "ETH/BTC");
  w.acc.fake.forget_order(id, "ETH/BTC");
  std::vector<std::string> lines;
  for (double minutes : {5.0, 9.0, 14.0, 16.0})
    for (const std::string& line : w.followup_at(minutes)) lines.push_back(line);
  EXPECT_THAT(lines, ElementsAre("buy order for ETH/BTC no longer known to the exchange, id " + id));
  for (const qz::TrackedOrder& t : w.acc.account().journal().orders()) EXPECT_EQ(t.odd_answers, 0);
  w.acc.clock.set(w.start + 3600.0);
  EXPECT_THAT(w.execute(World::strategy_buy()), ElementsAre(StartsWith("<b>bought</b> ")));
}

// Orders given up on are looked up a few at a time, in turn over the runs:
// with hundreds in the journal, every run (and its stop-loss) would wait for
// all of them.
TEST(OrderGuessesOnBinance, OrdersGivenUpAreLookedUpAFewAtATimeInTurn) {
  World w(Venue::binance);
  constexpr int kGivenUp = 25;
  w.keep_sales_given_up(kGivenUp);
  std::map<std::string, int> asked;
  auto looked_up = [&] {
    std::size_t n = 0;
    for (const auto& r : w.acc.fake.server().requests("/api/v3/order")) {
      if (r.method != "GET") continue;
      ++asked[r.param("origClientOrderId")];
      ++n;
    }
    w.acc.fake.server().clear_requests();
    return n;
  };
  w.acc.fake.server().clear_requests();
  w.restart();  // the start's follow-up: the first turn
  EXPECT_EQ(looked_up(), qz::QZExchange::kGivenUpLooksPerRun);
  for (double minutes : {60.0, 120.0}) {
    w.followup_at(minutes);
    EXPECT_EQ(looked_up(), qz::QZExchange::kGivenUpLooksPerRun) << minutes;
  }
  EXPECT_EQ(asked.size(), static_cast<std::size_t>(kGivenUp));  // each in its turn
}

// A buy refused for funds holds its pair's buys until its look-ups find no
// copy: among many orders given up on (looked up in turn) it is looked up
// at every follow-up, so that the hold ends as soon as when it is alone.
TEST_P(OrderGuesses, ARefusedBuyAmongManyGivenUpIsLookedUpAtEveryFollowUp) {
  World w(GetParam());
  w.keep_sales_given_up(25);
  w.restart();
  const std::string client_id = w.buy_refused_for_funds();
  w.followup_at(5.0);
  w.acc.clock.set(w.start + 6 * 60.0);
  EXPECT_THAT(w.execute(World::strategy_buy()), ElementsAre(StartsWith("buy order for ETH/BTC not sent - ")));
  for (double minutes : {10.0, 14.0}) w.followup_at(minutes);
  EXPECT_THAT(w.followup_at(16.0), Contains(StartsWith("buy order " + client_id +
                                                       " for ETH/BTC: the exchange holds no earlier copy")));
  w.acc.clock.set(w.start + 21 * 60.0);
  EXPECT_THAT(w.execute(World::strategy_buy()), ElementsAre(StartsWith("<b>bought</b> ")));
}

// This computer's clock set 30 hours forward, or 10 hours back, while the
// exchange's stays right: at a restart (the new process knows only what the
// store kept) or during a run. Each window of an order is measured on the
// exchange's clock, so the step neither ends one early (a second buy while
// the first may stand) nor stretches one by its hours.
struct ClockStep {
  double seconds;
  bool restart;
};
const ClockStep kClockSteps[] = {
    {30 * 3600.0, true}, {-10 * 3600.0, true}, {30 * 3600.0, false}, {-10 * 3600.0, false}};

// The step, then the start of a new process or a follow-up of the running
// one, when the exchange's clock shows `minutes` after the start.
void step_then_follow(World& w, const ClockStep& c, double minutes) {
  w.exchange_at(minutes);
  w.set_computers_clock(c.seconds);
  if (c.restart)
    w.restart();
  else
    w.followup();
}

std::string trace(const ClockStep& c) {
  return std::to_string(c.seconds / 3600.0) + " h" + (c.restart ? ", restart" : ", during a run");
}

TEST_P(OrderGuesses, AClockStepNeitherEndsNorStretchesTheDayABuyGivenUpHoldsItsPair) {
  for (const ClockStep& c : kClockSteps) {
    SCOPED_TRACE(trace(c));
    World w(GetParam());
    const std::string client_id = w.held_buy_given_up();
    step_then_follow(w, c, 60.0);
    w.exchange_at(23 * 60.0);
    EXPECT_THAT(w.execute(World::strategy_buy()),
                ElementsAre(StartsWith("buy order for ETH/BTC not sent - the buy order " + client_id +
                                       " was never found on the exchange")));
    EXPECT_TRUE(w.acc.fake.orders().empty());
    w.exchange_at(24 * 60.0 + 1.0);
    EXPECT_THAT(w.followup(), ElementsAre("buy order " + client_id +
                                          " for ETH/BTC not found on the exchange within a day of its "
                                          "sending - buys of ETH/BTC go on"));
    EXPECT_THAT(w.execute(World::strategy_buy()), ElementsAre(StartsWith("<b>bought</b> ")));
  }
}

TEST_P(OrderGuesses, AClockStepNeitherEndsNorStretchesTheHoldOfABuyRefusedForFunds) {
  for (const ClockStep& c : kClockSteps) {
    SCOPED_TRACE(trace(c));
    World w(GetParam());
    const std::string client_id = w.buy_refused_for_funds();
    for (double minutes : {5.0, 10.0}) EXPECT_THAT(w.followup_at(minutes), IsEmpty());
    step_then_follow(w, c, 14.0);  // the third look-up, nine minutes after the first
    w.exchange_at(14.5);
    EXPECT_THAT(w.execute(World::strategy_buy()),
                ElementsAre(StartsWith("buy order for ETH/BTC not sent - the buy order " + client_id +
                                       " was refused for funds")));
    w.exchange_at(16.0);
    EXPECT_THAT(w.followup(),
                ElementsAre("buy order " + client_id +
                            " for ETH/BTC: the exchange holds no earlier copy of it (3 look-ups "
                            "over the last 11 minutes, its order history included) - it was "
                            "refused for funds, and buys of ETH/BTC go on"));
    EXPECT_THAT(w.execute(World::strategy_buy()), ElementsAre(StartsWith("<b>bought</b> ")));
  }
}

TEST_P(OrderGuesses, AClockStepNeitherEndsNorStretchesTheTenMinutesBeforeAnOrderIsGivenUp) {
  for (const ClockStep& c : kClockSteps) {
    SCOPED_TRACE(trace(c));
    World w(GetParam());
    w.acc.fake.hold_next(w.placement_path(), w.busy(), "POST");
    const std::vector<std::string> placed = w.execute(World::strategy_buy());
    ASSERT_THAT(placed, ElementsAre(StartsWith("buy order for ETH/BTC sent, result unknown, id qz")));
    const std::string client_id = placed[0].substr(placed[0].rfind(' ') + 1);
    EXPECT_THAT(w.followup_at(5.0), IsEmpty());
    step_then_follow(w, c, 9.0);
    w.exchange_at(14.0);
    EXPECT_THAT(w.followup(), IsEmpty());  // three look-ups, nine minutes since the first
    w.exchange_at(16.0);
    EXPECT_THAT(w.followup(),
                ElementsAre("buy order for ETH/BTC not taken by the exchange, id " + client_id));
  }
}

TEST_P(OrderGuesses, AClockStepNeitherEndsNorStretchesTheThirtyDaysAnEndedOrderIsKept) {
  for (const ClockStep& c : kClockSteps) {
    SCOPED_TRACE(trace(c));
    World w(GetParam());
    ASSERT_THAT(w.execute(World::strategy_buy()), ElementsAre(StartsWith("<b>bought</b> ")));
    const std::int64_t key = w.acc.account().journal().orders().back().key;
    w.acc.account().journal().note_delivered(key);
    step_then_follow(w, c, 30 * 1440.0 - 60.0);
    EXPECT_NE(w.acc.account().journal().get(key), nullptr);
    EXPECT_EQ(w.store.kept.count(key), 1u);
    w.exchange_at(30 * 1440.0 + 60.0);
    w.followup();
    EXPECT_EQ(w.acc.account().journal().get(key), nullptr);
    EXPECT_EQ(w.store.kept.count(key), 0u);
  }
}

// The look-ups that settle a refusal's doubt are due between the runs: at
// once after the refusal, then kDoubtLookUpSecs after each look-up of it (a
// run's follow-up among them), the third once ten minutes have passed since
// the first, which settles it; then nothing more is due. A buy given up as
// never found (its day's doubt is not settled by look-ups) is never due.
TEST_P(OrderGuesses, TheLookUpsOfARefusedBuyAreDueMinutesApartUntilTheySettleIt) {
  constexpr double kSpacing = qz::QZExchange::kDoubtLookUpSecs;
  World w(GetParam());
  qz::QZExchange& ex = w.acc.account();
  EXPECT_EQ(ex.doubt_look_up_due(), std::nullopt);
  const std::string client_id = w.buy_refused_for_funds();
  EXPECT_THAT(w.execute(World::strategy_buy()), ElementsAre(StartsWith("buy order for ETH/BTC not sent - ")));
  const double first = w.acc.clock.monotonic();
  EXPECT_EQ(ex.doubt_look_up_due(), first);
  EXPECT_THAT(ex.look_up_doubts().lines, IsEmpty());
  EXPECT_EQ(ex.doubt_look_up_due(), first + kSpacing);
  w.acc.clock.advance(kSpacing - 1.0);
  const std::size_t asked = w.acc.fake.server().requests().size();
  EXPECT_THAT(ex.look_up_doubts().lines, IsEmpty());  // not due yet: nothing asked
  EXPECT_EQ(w.acc.fake.server().requests().size(), asked);
  EXPECT_THAT(w.followup(), IsEmpty());  // a run's follow-up counts
  EXPECT_EQ(ex.journal().orders().back().not_found, 2);
  const std::optional<double> third = ex.doubt_look_up_due();
  ASSERT_TRUE(third);
  EXPECT_NEAR(*third, first + 601.0, 1e-6);  // not at 599 s, short of the ten minutes
  w.acc.clock.advance(*third - w.acc.clock.monotonic());
  EXPECT_THAT(
      ex.look_up_doubts().lines,
      ElementsAre("buy order " + client_id +
                  " for ETH/BTC: the exchange holds no earlier copy of it (3 look-ups over the last 10 "
                  "minutes, its order history included) - it was refused for funds, and buys of ETH/BTC "
                  "go on"));
  EXPECT_EQ(ex.doubt_look_up_due(), std::nullopt);

  World v(GetParam());
  v.held_buy_given_up();
  EXPECT_EQ(v.acc.account().doubt_look_up_due(), std::nullopt);
}

// A buy whose placement answer was lost holds its pair's buys as a refused
// one does, and its look-ups are due between the runs on the same
// schedule: at once, kDoubtLookUpSecs later, the third once ten minutes
// have passed since the first. Never taken, the third gives it up as not
// taken (it then holds its pair for its day, looked up with the follow-ups
// only); booked late, the second look-up finds it and tells its fill.
TEST_P(OrderGuesses, TheLookUpsOfABuyWhoseAnswerWasLostAreDueMinutesApart) {
  constexpr double kSpacing = qz::QZExchange::kDoubtLookUpSecs;
  for (const bool booked_late : {false, true}) {
    SCOPED_TRACE(booked_late ? "booked late" : "never taken");
    World w(GetParam());
    qz::QZExchange& ex = w.acc.account();
    w.acc.fake.hold_next(w.placement_path(), w.busy(), "POST");
    const std::vector<std::string> placed = w.execute(World::strategy_buy());
    ASSERT_THAT(placed, ElementsAre(StartsWith("buy order for ETH/BTC sent, result unknown, id qz")));
    const std::string client_id = placed[0].substr(placed[0].rfind(' ') + 1);
    const double first = w.acc.clock.monotonic();
    EXPECT_EQ(ex.doubt_look_up_due(), first);
    EXPECT_THAT(ex.look_up_doubts().lines, IsEmpty());
    EXPECT_EQ(ex.doubt_look_up_due(), first + kSpacing);
    if (booked_late) w.acc.fake.carry_out_held();
    w.acc.clock.advance(kSpacing);
    const std::vector<std::string> second = ex.look_up_doubts().lines;
    if (booked_late) {
      ASSERT_EQ(w.acc.fake.orders().size(), 1u);
      EXPECT_THAT(second, ElementsAre(::testing::AllOf(StartsWith("<b>bought</b> "),
                                                       EndsWith(", id " + w.acc.fake.orders()[0].id))));
      EXPECT_EQ(ex.doubt_look_up_due(), std::nullopt);
      continue;
    }
    EXPECT_THAT(second, IsEmpty());
    const std::optional<double> third = ex.doubt_look_up_due();
    ASSERT_TRUE(third);
    EXPECT_NEAR(*third, first + 601.0, 1e-6);
    w.acc.clock.advance(*third - w.acc.clock.monotonic());
    EXPECT_THAT(ex.look_up_doubts().lines,
                ElementsAre("buy order for ETH/BTC not taken by the exchange, id " + client_id));
    EXPECT_EQ(ex.doubt_look_up_due(), std::nullopt);
    EXPECT_THAT(w.execute(World::strategy_buy()),
                ElementsAre(StartsWith("buy order for ETH/BTC not sent - ")));
  }
}

// Only the oldest buy that holds its pair is looked up between the runs:
// while the chat's earlier buy rests open, a later one whose answer was
// lost waits for the follow-ups; once the first has filled, it is due.
TEST_P(OrderGuesses, OnlyTheOldestBuyHoldingItsPairIsLookedUpBetweenTheRuns) {
  World w(GetParam());
  qz::QZExchange& ex = w.acc.account();
  const std::string open_id = w.chat_order(qz::Side::buy, 0.5, 0.03);
  w.acc.fake.hold_next(w.placement_path(), w.busy(), "POST");
  EXPECT_ANY_THROW(ex.place_manual_order("ETH/BTC", "limit", qz::Side::buy, 0.5, 0.03));  // result unknown
  ASSERT_EQ(ex.journal().orders().size(), 2u);
  ASSERT_TRUE(ex.journal().orders().back().fate_is_unknown());
  EXPECT_EQ(ex.doubt_look_up_due(), std::nullopt);
  w.acc.fake.fill_order(open_id, 0.5, "ETH/BTC");
  w.followup_at(5.0);
  EXPECT_EQ(ex.doubt_look_up_due(), w.acc.clock.monotonic() + qz::QZExchange::kDoubtLookUpSecs);
}

INSTANTIATE_TEST_SUITE_P(Exchanges, OrderGuesses, ::testing::Values(Venue::binance, Venue::kucoin),
                         [](const ::testing::TestParamInfo<Venue>& info) {
                           return info.param == Venue::binance ? "binance" : "kucoin";
                         });

}  // namespace
