// The bot simulated for weeks of hourly runs on both exchanges, a fixed set
// of seeds, every kind of fault on: no invariant of the trader's breaks
// (simulation/checker.h). A failure prints the violations and the command
// that runs the seed again.
//
// For a hunt, the environment chooses what runs:
//   QZ_SIM_SEEDS=1-500 (or 7, or 3,9,12)   QZ_SIM_VENUES=kucoin
//   QZ_SIM_HOURS=1000                      QZ_SIM_FAULTS=all,-kill
// (scripts/simulate.sh runs ranges of seeds in parallel, outside the tests).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <set>

#include <cstdlib>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "qzhelper/convert.h"
#include "qzhelper/strings.h"
#include "simulation/driver.h"
#include "simulation/market.h"
#include "simulation/plan.h"
#include "simulation/shrink.h"
#include "testsupport/bot_fixture.h"
#include "testsupport/exchange_faults.h"
#include "testsupport/loop_fixture.h"
#include "testsupport/tempdir.h"

namespace qz::simulation {
namespace {

std::string env(const char* name, const std::string& otherwise) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : otherwise;
}

// Three weeks a seed; fewer hours under the sanitizers, which make every
// step several times slower.
int hours() {
#if defined(__SANITIZE_ADDRESS__)
  const char* fallback = "48";
#else
  const char* fallback = "504";
#endif
  return static_cast<int>(to_int(env("QZ_SIM_HOURS", fallback), "QZ_SIM_HOURS"));
}

// "1-20", "7", "3,9,12".
std::vector<unsigned> seeds() {
  std::vector<unsigned> out;
  for (const std::string& part : split(env("QZ_SIM_SEEDS", "1-20"), ",")) {
    const std::size_t dash = part.find('-');
    const auto first = static_cast<unsigned>(to_int(part.substr(0, dash), "QZ_SIM_SEEDS"));
    const auto last = dash == std::string::npos
                          ? first
                          : static_cast<unsigned>(to_int(part.substr(dash + 1), "QZ_SIM_SEEDS"));
    for (unsigned s = first; s <= last; ++s) out.push_back(s);
  }
  return out;
}

struct Case {
  unsigned seed;
  std::string venue;
};

void PrintTo(const Case& c, std::ostream* os) { *os << "seed " << c.seed << " on " << c.venue; }

std::vector<Case> cases() {
  std::vector<Case> out;
  for (const std::string& venue : split(env("QZ_SIM_VENUES", "binance,kucoin"), ","))
    for (unsigned seed : seeds()) out.push_back({seed, venue});
  return out;
}

class Simulation : public ::testing::TestWithParam<Case> {};

TEST_P(Simulation, KeepsTheTradersInvariants) {
  SimOptions o;
  o.seed = GetParam().seed;
  o.venue = GetParam().venue;
  o.hours = hours();
  o.faults = FaultKinds::parse(env("QZ_SIM_FAULTS", "all"));
  const SimResult r = simulate(o);
  std::cout << r.figures() << std::endl;
  EXPECT_TRUE(r.ok()) << r.report();
  // The run did what it is for: orders on the exchange, faults played, runs looked at.
  EXPECT_GT(r.orders, 0);
  EXPECT_GT(r.runs, o.hours / 2);
}

// One seed is one run: the same seed twice prints the same console, byte for
// byte (the fixture's folder name aside), and plays the same faults, so a
// failing seed is a bug report.
TEST(SimulationRepeat, OneSeedIsOneRun) {
  for (const char* venue : {"binance", "kucoin"}) {
    SCOPED_TRACE(venue);
    testing::TempDir dir;
    std::vector<std::string> printed;
    std::vector<std::string> figures;
    for (int pass = 0; pass < 2; ++pass) {
      SimOptions o;
      o.seed = 7;
      o.venue = venue;
      o.hours = std::min(hours(), 96);
      o.output_file = (dir.path() / ("run" + std::to_string(pass) + ".txt")).string();
      const SimResult r = simulate(o);
      EXPECT_TRUE(r.ok()) << r.report();
      static const std::regex folder(R"(qztest\.[A-Za-z0-9]{6})");
      printed.push_back(std::regex_replace(testing::TempDir::read(o.output_file), folder, "qztest.*"));
      std::string f;
      for (const auto& [kind, n] : r.faults) f += kind + "=" + std::to_string(n) + " ";
      figures.push_back(f + std::to_string(r.runs) + " runs, " + std::to_string(r.orders) + " orders, " +
                        std::to_string(r.commands) + " commands");
    }
    EXPECT_FALSE(printed[0].empty());
    EXPECT_EQ(figures[0], figures[1]);
    EXPECT_TRUE(printed[0] == printed[1]) << "the two runs of seed 7 printed differently";
  }
}

// Seeds that found a fault of the bot, with the kinds of fault the failure
// needs (as --shrink found them), kept so that it stays fixed: the seed's
// run on each exchange.
std::vector<SimResult> on_both_exchanges(unsigned seed, int hours, const std::string& faults) {
  std::vector<SimResult> out;
  for (const char* venue : {"binance", "kucoin"}) {
    SimOptions o;
    o.seed = seed;
    o.venue = venue;
    o.hours = hours;
    o.faults = FaultKinds::parse(faults);
    out.push_back(simulate(o));
  }
  return out;
}

TEST(SimulationFound, AReportThatChangedWhileWaitingForTheChatGoesOutAsItStands) {
#if defined(__SANITIZE_ADDRESS__)
  // A week on each exchange takes minutes under the sanitizers; the fault's
  // own test (TelegramMsg.AReportGivenAgainWhileItWaitsGoesOutAsGivenLast)
  // runs there.
  GTEST_SKIP() << "a simulated week per exchange: run in the build without sanitizers";
#endif
  // A buy given up as not taken, its report waiting behind a flood wait
  // after the chat was down; the exchange booked the buy late and it filled.
  // (Seed 73 on the real market, where seed 114 no longer meets the case:
  // without the fix it breaks one_final_report on both exchanges.)
  for (const SimResult& r : on_both_exchanges(73, 168, "late,chat_down,chat_flood"))
    EXPECT_TRUE(r.ok()) << r.report();
}

// A start checks the candle it starts in without moving the strategy's
// times on; with the clock set back into that candle, the next run checked
// it again and its buy went out twice (seed 22 broke strategy_buy_once on
// both exchanges; the fault's own test is
// Worker.AClockSetBackIntoTheCheckedCandleDoesNotRepeatItsCheck).
TEST(SimulationFound, AClockSetBackIntoTheCheckedCandleBuysOnce) {
  for (const SimResult& r : on_both_exchanges(22, 42, "reads,kill,clock")) EXPECT_TRUE(r.ok()) << r.report();
}

// A chat command the bot took and began to run before a kill ran once: a
// start after the kill does not find it waiting at the chat, so it is not
// counted as skipped. The world's chat is polled as the bot's polling
// thread polls it: again at once after a round that took updates, the
// request that tells the service they were taken. (Seed 384 broke
// commands_once on both exchanges when the world asked again only at the
// next wake, after the command had run.)
TEST(SimulationFound, ACommandTakenBeforeAKillRanOnceAndWasNotSkipped) {
  for (const SimResult& r : on_both_exchanges(384, 66, "kill_step,chat_updates")) {
    EXPECT_TRUE(r.ok()) << r.report();
    EXPECT_EQ(r.allowed.count("command skipped at a start"), 0u) << r.report();
  }
}

// A buy in doubt (its answer lost, the exchange booking it hours later)
// holds its pair's strategy buys across a restart that finds this
// computer's clock hours ahead of the exchange's or behind it. While the
// kept wall times decided the doubt, seed 26 (the clock 24 h ahead: the
// day-long window looked over) and seed 2 (the clock 4 h behind) broke
// doubt_holds_buys on both exchanges: a second buy went out while the
// exchange still held the first, which it booked hours later.
TEST(SimulationFound, ABuyInDoubtHoldsItsPairAcrossARestartWithTheClockHoursOff) {
  for (const auto& [seed, hours] : {std::pair{26u, 48}, std::pair{2u, 150}})
    for (const SimResult& r : on_both_exchanges(seed, hours, "clock_restart"))
      EXPECT_TRUE(r.ok()) << r.report();
}

// A buy refused for funds (the user had withdrawn them) holds its pair only
// until its look-ups, three over ten minutes, found no earlier copy: a
// quarter of an hour. While the look-ups came only with the hourly runs,
// seed 1 broke funds_hold_ends on both exchanges (the pair still held 19
// minutes after the refusal, and until the next run).
TEST(SimulationFound, ABuyRefusedForFundsHoldsItsPairOnlyForItsLookups) {
  for (const SimResult& r : on_both_exchanges(1, 120, "funds_gone")) EXPECT_TRUE(r.ok()) << r.report();
}

// An owed stop-loss sale whose market closed for hours goes out at the
// first check after it trades again; when that sale and the next ones met
// the exchange's errors (gateway pages, a placement held back), the retries
// are spaced as a new spell's (3, 6, 12 minutes), not 6, 12, 24 as if the
// closed checks had sent sales. Seed 46 broke stoploss_sells on both
// exchanges: the BTC was still unsold 50 minutes after the market traded
// again (the fault's own test is
// StopLossOwed.TheSalesAfterAClosedMarketTradesAgainAreSpacedAsANewSpells).
TEST(SimulationFound, AnOwedSaleWhoseMarketTradesAgainIsRetriedWithinMinutes) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "two simulated weeks per exchange: run in the build without sanitizers";
#endif
  for (const SimResult& r : on_both_exchanges(
           46, 336, "late,outside,store_lock,stop_lookup,funds_gone,stoploss_gateway,market_closed"))
    EXPECT_TRUE(r.ok()) << r.report();
}

// The clock_restart kind: the exchange holds a strategy buy back, the bot
// is started again with its wall clock hours off the exchange's (it warns
// of it), and the exchange books the buy hours after its sending, within a
// day.
TEST(SimulationKinds, ClockRestartStartsTheBotHoursOffWhileTheExchangeHoldsABuy) {
  for (const char* venue : {"binance", "kucoin"}) {
    SCOPED_TRACE(venue);
    testing::TempDir dir;
    SimOptions o;
    o.seed = 2;
    o.venue = venue;
    o.hours = 150;
    o.faults = FaultKinds::parse("clock_restart");
    o.output_file = (dir.path() / "run.txt").string();
    std::map<std::string, HeldPlacement> held;
    o.plant = [&](Look& l, const std::map<std::string, int>&) { held = l.held_placements; };
    const SimResult r = simulate(o);
    EXPECT_EQ(r.faults.at("clock_restart"), 1);
    EXPECT_EQ(r.starts, 2);
    EXPECT_NE(testing::TempDir::read(o.output_file).find("s behind the clock of " + std::string(venue)),
              std::string::npos);
    ASSERT_EQ(held.size(), 1u);
    const HeldPlacement& h = held.begin()->second;
    EXPECT_EQ(h.side, "buy");
    EXPECT_GE(h.booked - h.sent, 2 * 3600.0);
    EXPECT_LT(h.booked - h.sent, 86400.0);
  }
}

// While a buy refused for funds may hold its pair, the checker also looks
// between the runs (the look-ups that end the hold come between them), at
// 35 and 50 minutes past the hour; otherwise only after each run.
TEST(SimulationKinds, ARefusalForFundsIsLookedAtBetweenTheRuns) {
  SimOptions o;
  o.seed = 1;
  o.hours = 120;
  o.faults = FaultKinds::parse("funds_gone");
  std::set<int> minutes;
  int refused = 0;
  o.plant = [&](Look& l, const std::map<std::string, int>&) {
    if (l.between_runs) minutes.insert(static_cast<int>(std::fmod(l.time, 3600.0) / 60.0));
    refused = static_cast<int>(l.refused_while_gone.size());
  };
  const SimResult r = simulate(o);
  ASSERT_GT(refused, 0) << r.figures();
  EXPECT_EQ(minutes, (std::set<int>{35, 50}));
}

TEST(SimulationChat, TheChatIsToldACommandWasTakenBeforeTheBotRunsIt) {
  testing::LoopFixture lf({{"common", "trademode", "real"}, {"telegram", "remotecontrol", "1"}}, nullptr,
                          nullptr, "binance", testing::LoopFixture::InProcess{testing::kQuickTimeout});
  const std::int64_t id = lf.f.telegram.next_update_id();
  ASSERT_TRUE(lf.type("/balance"));
  const std::vector<std::int64_t> offsets = lf.f.telegram.offsets();
  ASSERT_FALSE(offsets.empty());
  EXPECT_GT(offsets.back(), id);
}

// The market is the real one: at every look the prices the checker reads
// (the bids of the books the bot trades on) sit a small spread under the
// close of the real candle of the hour's slot, and a planned fall deepens
// BTC's by its depth.
TEST(SimulationMarket, TheBooksSitAtTheRealClosesOfTheSeedsSlot) {
  SimOptions o;
  o.hours = 120;
  o.faults = FaultKinds::parse("none");
  // The first seed with a fall in its hours.
  Plan plan;
  for (o.seed = 1; plan.falls.empty(); ++o.seed) plan = draw_plan(o.seed, o.hours, o.clean_hours);
  --o.seed;
  const RealMarket& market = RealMarket::load(real_candles_folder());
  const int first = market.first_slot(o.seed, o.hours, testing::BotFixture::kHistory);
  const double hour0 = std::floor(testing::BotFixture::kStart / 3600.0) * 3600.0;
  int looks = 0, in_falls = 0;
  o.plant = [&](Look& l, const std::map<std::string, int>&) {
    const int h = static_cast<int>(std::floor((l.time - hour0) / 3600.0));
    const Fall* f = plan.fall_at(h);
    const double btc = market.close_at("BTC/USDT", first + h) * (f ? 1.0 - f->depth : 1.0);
    EXPECT_NEAR(l.prices.at("BTC"), btc, btc * 0.001) << "hour " << h;
    EXPECT_NEAR(l.prices.at("ETH") / l.prices.at("BTC"), market.close_at("ETH/BTC", first + h),
                market.close_at("ETH/BTC", first + h) * 0.001)
        << "hour " << h;
    ++looks;
    in_falls += f != nullptr;
  };
  const SimResult r = simulate(o);
  EXPECT_TRUE(r.ok()) << r.report();
  EXPECT_GT(looks, o.hours / 2);
  EXPECT_GT(in_falls, 0);
}

// The shrink on a planted failure: once an answer of the exchange has been
// lost, the checker no longer sees the bot's journal. What is left breaks
// the same invariant in a shorter run with the one kind it needs.
TEST(SimulationShrink, KeepsTheInvariantWithFewerHoursAndKinds) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a dozen simulated runs: run in the build without sanitizers";
#endif
  SimOptions o;
  o.seed = 3;
  o.hours = 168;
  o.faults = FaultKinds::parse("lost,reads,resting,chat_flood");
  o.plant = [](Look& l, const std::map<std::string, int>& played) {
    if (played.at("lost") > 0) l.journal.clear();
  };
  const SimResult failed = simulate(o);
  ASSERT_FALSE(failed.ok()) << failed.figures();
  const Invariant kept = failed.violations.front().invariant;
  std::vector<std::string> steps;
  const SimResult small = shrink_failure(failed, [&](const std::string& s) { steps.push_back(s); });
  ASSERT_FALSE(small.ok()) << join(steps, "\n");
  EXPECT_EQ(small.violations.front().invariant, kept) << small.report();
  EXPECT_EQ(small.options.faults.text(), "lost") << join(steps, "\n");
  EXPECT_LT(small.options.hours, o.hours) << join(steps, "\n");
}

INSTANTIATE_TEST_SUITE_P(Seeds, Simulation, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.venue + "_" + std::to_string(info.param.seed);
                         });

}  // namespace
}  // namespace qz::simulation
