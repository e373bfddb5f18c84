#include "qzbot/loop/schedule.h"

#include <gtest/gtest.h>

#include "qzhelper/convert.h"
#include "testsupport/fakes.h"

namespace qz::bot {
namespace {

constexpr std::int64_t kDay = 1699920000;  // 2023-11-14 00:00:00 UTC
constexpr std::int64_t at(int h, int m, int s) {
  return kDay + std::int64_t{h} * 3600 + std::int64_t{m} * 60 + s;
}

TEST(Schedule, WorkedExample) {
  // 15-minute candles, buy every hour, sell every 15 minutes, no configured
  // hour, no start-up check; the first plan at 10:07:20.
  StratTimes t = first_strat_times(at(10, 7, 20), -1, 900);
  EXPECT_EQ(t.buy, at(9, 15, 0));
  EXPECT_EQ(t.sell, at(9, 15, 0));
  struct Run {
    std::int64_t start;
    std::int64_t draw;
    std::int64_t want_stoploss;
    Branch want_branch;
    std::int64_t want_buy, want_sell;
  };
  const std::vector<Run> runs = {
      {at(10, 7, 20), 42, at(10, 15, 42), Branch::combined, at(9, 15, 0), at(9, 15, 0)},
      {at(10, 15, 43), 55, at(10, 30, 55), Branch::combined, at(11, 15, 0), at(10, 30, 0)},
      {at(10, 30, 56), 31, at(10, 45, 31), Branch::sell, at(11, 15, 0), at(10, 45, 0)},
      {at(10, 45, 32), 60, at(11, 1, 0), Branch::sell, at(11, 15, 0), at(11, 0, 0)},
      {at(11, 1, 1), 47, at(11, 15, 47), Branch::sell, at(11, 15, 0), at(11, 15, 0)},
      {at(11, 15, 48), 36, at(11, 30, 36), Branch::combined, at(12, 15, 0), at(11, 30, 0)},
  };
  bool firstrun = true;
  for (const Run& r : runs) {
    SCOPED_TRACE(r.start - kDay);
    testing::ScriptedRandom random;
    random.ints = {r.draw};
    EXPECT_EQ(next_stoploss_time(r.start, 900, random), r.want_stoploss);
    ASSERT_TRUE(strat_due(r.start, t, firstrun, false));
    const Branch b = strat_branch(r.start, t);
    EXPECT_EQ(b, r.want_branch);
    if (!firstrun) advance_strat_times(b, r.start, 900, 3600, 900, t);
    EXPECT_EQ(t.buy, r.want_buy);
    EXPECT_EQ(t.sell, r.want_sell);
    firstrun = false;
  }
}

TEST(Schedule, ConfiguredHour) {
  // 7h at 10:07:20: 07:00 of the next day; nothing due before it.
  StratTimes t = first_strat_times(at(10, 7, 20), 7, 900);
  EXPECT_EQ(t.buy, at(31, 0, 0));
  EXPECT_EQ(t.sell, at(31, 0, 0));
  EXPECT_FALSE(strat_due(at(30, 59, 59), t, false, false));
  EXPECT_TRUE(strat_due(at(10, 7, 20), t, true, true));  // the start-up check
  // Started in the very second of the hour: not pushed, due at once.
  t = first_strat_times(at(7, 0, 0), 7, 900);
  EXPECT_EQ(t.buy, at(7, 0, 0));
  // 24 or more lies on a later day; a negative hour is pushed once at most.
  EXPECT_EQ(first_strat_times(at(10, 0, 0), 30, 900).buy, at(30, 0, 0));
  EXPECT_EQ(first_strat_times(at(10, 0, 0), -30, 900).buy, at(-30 + 24, 0, 0));
}

TEST(Schedule, FirstTimesByCandleLength) {
  const std::int64_t s = kDay + std::int64_t{8} * 3600;  // start of the candle for every length below
  struct Case {
    std::int64_t len, start, want;
  };
  for (const Case& c : std::vector<Case>{{3600, s + 100, s},
                                         {7200, s + 100, s + 3600},
                                         {7200, s + 3700, s + 3600},
                                         {14400, s + 100, s + 10800},
                                         {86400, kDay + 100, kDay + 82800}}) {
    EXPECT_EQ(first_strat_times(c.start, -1, c.len).buy, c.want) << c.len << " " << c.start;
  }
}

TEST(Schedule, OneMinuteCandlesWithTheLongestDelaySkipACandle) {
  testing::ScriptedRandom random;
  random.ints = {60};
  EXPECT_EQ(next_stoploss_time(kDay + 10, 60, random), kDay + 120);
}

// A start's check of its candle was made before it when an order of the
// strategy's was written down since the candle began: the check a minute
// after the candle's start, or a start's first check at any moment of it.
TEST(Schedule, TheStrategyCheckOfTheCandleMadeBeforeTheStart) {
  struct Case {
    const char* what;
    std::int64_t len, now;
    Origin origin;
    double sent_at;  // -1: no order at all
    OrderState state;
    bool done;
  };
  const std::int64_t h = at(10, 0, 0);
  const double sent = static_cast<double>(h + 41);
  const Case cases[] = {
      {"no order", 3600, h + 1200, Origin::strategy, -1.0, OrderState::filled, false},
      {"the hour's check", 3600, h + 1200, Origin::strategy, sent, OrderState::filled, true},
      {"refused", 3600, h + 1200, Origin::strategy, sent, OrderState::not_placed, true},
      {"at the candle's start", 3600, h + 1200, Origin::strategy, static_cast<double>(h), OrderState::open,
       true},
      {"the candle before", 3600, h + 1200, Origin::strategy, static_cast<double>(h - 1), OrderState::filled,
       false},
      {"an hour later", 3600, h + 3600 + 45, Origin::strategy, sent, OrderState::filled, false},
      {"4h candle, a start at its fourth hour", 14400, at(11, 20, 0), Origin::strategy,
       static_cast<double>(at(8, 0, 41)), OrderState::filled, true},
      {"the stop-loss's sale", 3600, h + 1200, Origin::stoploss, sent, OrderState::filled, false},
      {"the chat's order", 3600, h + 1200, Origin::chat, sent, OrderState::filled, false},
      {"listed, of the bot's", 3600, h + 1200, Origin::bot, sent, OrderState::open, false},
      {"the user's", 3600, h + 1200, Origin::outside, sent, OrderState::open, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::deque<TrackedOrder> orders;
    // An earlier candle's order of the strategy's stands in every journal.
    TrackedOrder before;
    before.sent_at = static_cast<double>(at(7, 0, 41));
    before.state = OrderState::filled;
    orders.push_back(before);
    if (c.sent_at >= 0.0) {
      TrackedOrder o;
      o.origin = c.origin;
      o.sent_at = c.sent_at;
      o.state = c.state;
      orders.push_back(o);
    }
    EXPECT_EQ(strategy_check_done(orders, c.now, c.len), c.done);
  }
}

// With our clock behind the exchange's by a part of an hour, the market's
// candle began before our hour did: a run at the start of our next hour is
// still in the candle a start checked a few minutes before it.
TEST(Schedule, TheStrategyCheckOfTheMarketsCandleFollowsTheExchangesClock) {
  const std::int64_t behind = 2 * 3600 + 13 * 60 + 21;  // the exchange is ahead by 2:13:21
  std::deque<TrackedOrder> orders(1);
  orders[0].sent_at = static_cast<double>(at(20, 55, 22));  // market 23:08:43, its candle 23:00
  orders[0].state = OrderState::filled;
  const std::int64_t next = at(21, 0, 54);  // market 23:14:15: the same candle
  EXPECT_FALSE(strategy_check_done(orders, next, 3600));
  EXPECT_TRUE(strategy_check_done(orders, next, 3600, behind));
  EXPECT_EQ(market_candle_start(next, 3600, behind), at(20, 46, 39));
  EXPECT_FALSE(strategy_check_done(orders, at(22, 0, 54), 3600, behind));  // market 00:14: a new candle
}

// Our clock set back and forward again by an hour between two runs: the
// order's moment on the exchange's clock (measured as it was sent) puts it
// in the market's candle, not its `sent_at` on our clock of then (the run
// after the step found the candle unchecked and bought a second time).
TEST(Schedule, AnOrdersMomentOnTheExchangesClockOutlivesAStepOfOurs) {
  std::deque<TrackedOrder> orders(1);
  // Sent at 05:00:54 on our clock, set back by 1:06:29 then (the exchange ahead by 4:52:28).
  orders[0].sent_at = static_cast<double>(at(5, 0, 54));
  orders[0].sent_on_exchange = static_cast<double>(at(9, 53, 22));  // market 09:53, its candle 09:00
  orders[0].state = OrderState::filled;
  const std::int64_t after = 3 * 3600 + 45 * 60 + 59;  // set forward again: the exchange ahead by 3:45:59
  const std::int64_t now = at(6, 13, 55);              // market 09:59:55: the same candle
  EXPECT_TRUE(strategy_check_done(orders, now, 3600, after));
  EXPECT_FALSE(strategy_check_done(orders, at(6, 14, 5), 3600, after));  // market 10:00:04: a new candle
  orders[0].sent_on_exchange = 0.0;  // not measured: our clock of then is all there is
  EXPECT_FALSE(strategy_check_done(orders, now, 3600, after));
}

// The check after a stop-loss check whose sale is owed: three minutes on,
// twice as long after each further owed check up to 24 minutes, or a second
// after the exchange's wait when that ends later, and never after the next
// candle's check.
TEST(Schedule, TheStopLossRetryTime) {
  const std::int64_t regular = 1'700'003'640;
  EXPECT_EQ(stoploss_retry_time(1'700'000'100.2, std::nullopt, regular), 1'700'000'281);
  EXPECT_EQ(stoploss_retry_time(1'700'000'100.0, 1'700'000'150.0, regular), 1'700'000'280);
  EXPECT_EQ(stoploss_retry_time(1'700'000'100.0, 1'700'000'500.0, regular), 1'700'000'501);
  EXPECT_EQ(stoploss_retry_time(1'700'003'500.0, std::nullopt, regular), regular);
  EXPECT_EQ(stoploss_retry_time(1'700'000'100.0, 1'700'007'200.0, regular), regular);  // a ban of two hours
  struct Spaced {
    int owed_checks;
    std::int64_t after;
  };
  for (const Spaced c :
       {Spaced{1, 180}, Spaced{2, 360}, Spaced{3, 720}, Spaced{4, 1440}, Spaced{5, 1440}, Spaced{40, 1440}}) {
    SCOPED_TRACE(c.owed_checks);
    EXPECT_EQ(stoploss_retry_time(1'700'000'100.0, std::nullopt, regular, c.owed_checks),
              1'700'000'100 + c.after);
  }
  EXPECT_EQ(stoploss_retry_time(1'700'000'100.0, 1'700'000'500.0, regular, 4), 1'700'001'540);
  EXPECT_EQ(stoploss_retry_time(1'700'003'000.0, std::nullopt, regular, 3), regular);
}

TEST(Schedule, FirstCheckHourSetting) {
  EXPECT_EQ(parse_firststratcheck("8h"), 8);
  EXPECT_EQ(parse_firststratcheck("8"), 8);
  EXPECT_EQ(parse_firststratcheck("h8h"), 8);
  EXPECT_ANY_THROW(parse_firststratcheck("8.5h"));
  EXPECT_ANY_THROW(parse_firststratcheck(""));
}

}  // namespace
}  // namespace qz::bot
