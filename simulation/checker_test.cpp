// The checker is checked: each invariant's fault planted in what the checker
// reads (a report lost, a journal write skipped, the stop-loss sale never
// asked for, ...) makes that invariant fire, and the world without the plant
// passes.
#include "simulation/checker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "qzhelper/pyformat.h"

namespace qz::simulation {
namespace {

constexpr double kT0 = 1'700'000'000.0;

// A small world: the bot's strategy bought 0.001 BTC, the order filled, its
// final report went to the chat once; two looks an hour apart, the second
// the end after a clean read. `killed_at` calls Checker::killed before the
// look of that index with the chat's size then.
struct Scene {
  std::vector<Look> looks;
  std::vector<std::pair<std::size_t, std::size_t>> kills;  // (before look, chat messages)
  int carried_twice = 0;
};

sim::Order exchange_order(const std::string& id, const std::string& client_id, const std::string& side,
                          double filled, const std::string& status) {
  sim::Order o;
  o.id = id;
  o.client_id = client_id;
  o.symbol = "BTC/USDT";
  o.side = side;
  o.price = "30000";
  o.amount = "0.001";
  o.filled = filled;
  o.status = status;
  o.time_ms = static_cast<std::int64_t>(kT0 * 1000.0) - 1'800'000;
  return o;
}

std::string report_of(const std::string& id, double filled) {
  return pyfmt("<b>bought</b> {0:6.4f} of 0.0010 BTC/USDT at 30000.0, id {1:s}", filled, id);
}

TrackedOrder journal_row(std::int64_t key, const std::string& id, const std::string& client_id, Side side,
                         double filled) {
  TrackedOrder t;
  t.key = key;
  t.id = id;
  t.client_id = client_id;
  t.pairname = "BTC/USDT";
  t.side = side;
  t.origin = Origin::strategy;
  t.state = OrderState::filled;
  t.amount = 0.001;
  t.filled = filled;
  t.price = 30000.0;
  t.sent_at = kT0 - 1800.0;
  t.ended_at = kT0 - 1790.0;
  t.report_tag = "[EURO]";
  t.report = report_of(id, filled);
  t.delivered = true;
  return t;
}

std::string message(const std::string& report) { return "qzbot  -  [EURO]\n" + report; }

Scene clean_scene() {
  Look l;
  l.time = kT0;
  l.orders = {exchange_order("1000", "qzA", "buy", 0.001, "closed")};
  l.balances = {{"USDT", {970.0, 0.0, 970.0}}, {"BTC", {0.001, 0.0, 0.001}}};
  l.journal = {journal_row(1, "1000", "qzA", Side::buy, 0.001)};
  l.booked = {{"BTC/USDT", 0.001}};
  l.chat = {"qzbot  -  [MONEY]\nequity 1000.0", message(report_of("1000", 0.001))};
  l.prices = {{"USDT", 1.0}, {"BTC", 30000.0}};
  l.strategy_buys_asked = {{"BTC/USDT", 1}};
  Look end = l;
  end.time = kT0 + 3600.0;
  end.end = true;
  end.clean_read = true;
  return {{l, end}, {}, 0};
}

std::vector<Invariant> check(const Scene& s) {
  Checker c(7, 5.0, Checker::kStopRuns);
  for (std::size_t i = 0; i < s.looks.size(); ++i) {
    for (const auto& [before, chat] : s.kills)
      if (before == i) c.killed(chat);
    Look l = s.looks[i];
    l.carried_twice = s.carried_twice;
    c.look(l);
  }
  std::vector<Invariant> fired;
  for (const Violation& v : c.violations()) fired.push_back(v.invariant);
  return fired;
}

// Every look of the scene gets the change.
void each(Scene& s, const std::function<void(Look&)>& change) {
  for (Look& l : s.looks) change(l);
}

struct Plant {
  const char* name;
  Invariant fires;
  std::function<void(Scene&)> plant;
};

void PrintTo(const Plant& p, std::ostream* os) { *os << p.name; }

const std::vector<Plant>& plants() {
  static const std::vector<Plant> all = {
      {"a journal write skipped", Invariant::journaled,
       [](Scene& s) { each(s, [](Look& l) { l.journal.clear(); }); }},
      {"a report lost", Invariant::one_final_report,
       [](Scene& s) { each(s, [](Look& l) { l.chat.pop_back(); }); }},
      {"a report told twice without a kill", Invariant::one_final_report,
       [](Scene& s) { each(s, [](Look& l) { l.chat.push_back(l.chat.back()); }); }},
      {"a report that states another fill", Invariant::one_final_report,
       [](Scene& s) {
         each(s, [](Look& l) {
           l.journal[0].filled = 0.0005;
           l.journal[0].report = report_of("1000", 0.0005);
           l.chat.back() = message(l.journal[0].report);
         });
       }},
      {"a report never marked delivered", Invariant::one_final_report,
       [](Scene& s) { each(s, [](Look& l) { l.journal[0].delivered = false; }); }},
      {"one client id placed as two orders", Invariant::one_order_per_client_id,
       [](Scene& s) {
         each(s, [](Look& l) { l.orders.push_back(exchange_order("1001", "qzA", "buy", 0.0, "canceled")); });
       }},
      {"the strategy's buy placed twice", Invariant::strategy_buy_once,
       [](Scene& s) {
         each(s, [](Look& l) {
           l.orders.push_back(exchange_order("1001", "qzB", "buy", 0.001, "closed"));
           l.journal.push_back(journal_row(2, "1001", "qzB", Side::buy, 0.001));
           l.chat.push_back(message(report_of("1001", 0.001)));
           l.balances["BTC"] = {0.002, 0.0, 0.002};
           l.booked["BTC/USDT"] = 0.002;
         });
       }},
      {"a sale of more than is held", Invariant::no_oversell,
       [](Scene& s) {
         TrackedOrder sale = journal_row(2, "", "qzS", Side::sell, 0.0);
         sale.origin = Origin::stoploss;
         sale.amount = 0.005;
         sale.state = OrderState::not_placed;
         sale.report.clear();
         s.looks[1].journal.push_back(sale);
       }},
      {"a balance below zero on the exchange", Invariant::no_negative_balance,
       [](Scene& s) { s.looks[0].balances["USDT"].free = -1.0; }},
      {"a balance below zero in the books", Invariant::no_negative_balance,
       [](Scene& s) { s.looks[0].booked["ETH/BTC"] = -0.5; }},
      {"books that miss a fill", Invariant::booked_matches_exchange,
       [](Scene& s) { s.looks[1].booked["BTC/USDT"] = 0.0; }},
      {"the stop-loss sale never asked for", Invariant::stoploss_sells,
       [](Scene& s) {
         Look under = s.looks[0];
         under.below_stop = {"BTC"};
         under.balances["BTC"] = {0.001, 0.0, 0.001};
         s.looks.insert(s.looks.begin() + 1, Checker::kStopRuns + 1, under);
       }},
      {"journal rows never forgotten", Invariant::bounded,
       [](Scene& s) {
         each(s, [](Look& l) {
           for (int i = 0; i < 200; ++i) {
             TrackedOrder t = journal_row(10 + i, "", pyfmt("qzR{}", i), Side::buy, 0.0);
             t.state = OrderState::not_placed;
             t.report.clear();
             l.journal.push_back(t);
           }
         });
       }},
      {"reports that never go out", Invariant::bounded,
       [](Scene& s) {
         Look l = s.looks[0];
         for (int i = 0; i < 25; ++i) {
           TrackedOrder t = journal_row(10 + i, "", pyfmt("qzP{}", i), Side::buy, 0.0);
           t.state = OrderState::not_placed;
           t.report = pyfmt("not bought, order {}", i);
           t.delivered = false;
           l.journal.push_back(t);
         }
         s.looks.insert(s.looks.begin() + 1, Checker::kChatBackRuns, l);
       }},
      {"an order still followed that the exchange ended", Invariant::reconciled,
       [](Scene& s) {
         TrackedOrder t = journal_row(2, "1001", "qzC", Side::buy, 0.0);
         t.state = OrderState::open;
         t.report.clear();
         t.delivered = false;
         s.looks[1].journal.push_back(t);
       }},
      {"an order open on the exchange the journal does not follow", Invariant::reconciled,
       [](Scene& s) { s.looks[1].orders.push_back(exchange_order("77", "manual77", "buy", 0.0, "open")); }},
      {"a chat command typed while the polling failed never run", Invariant::commands_once,
       [](Scene& s) { each(s, [](Look& l) { l.commands_typed = 1; }); }},
      {"a buy refused while the funds were gone still holds the next one", Invariant::funds_hold_ends,
       [](Scene& s) {
         each(s, [](Look& l) {
           l.holding_buy["BTC/USDT"] = "qzF";
           l.refused_while_gone["qzF"] = kT0 - 2 * 3600.0;
         });
         // An earlier run of the start, whose strategy buy was the last asked.
         Look earlier = s.looks[0];
         earlier.time = kT0 - 3 * 3600.0;
         each(s, [](Look& l) { l.strategy_buys_asked["BTC/USDT"] = 2; });
         s.looks.insert(s.looks.begin(), earlier);
       }},
      {"a strategy buy while the exchange held back an earlier one", Invariant::doubt_holds_buys,
       [](Scene& s) {
         each(s, [](Look& l) { l.held_placements["qzH"] = {"BTC/USDT", "buy", kT0 - 3600.0, -1.0}; });
       }},
      {"a stop-loss sale sent into a closed market every three minutes", Invariant::closed_market_orders,
       [](Scene& s) {
         each(s, [](Look& l) {
           for (int i = 0; i < 20; ++i) l.closed_refusals["BTC/USDT"].push_back(kT0 - 3600.0 + 180.0 * i);
         });
       }},
      {"a chat command run twice", Invariant::commands_once,
       [](Scene& s) {
         each(s, [](Look& l) {
           l.commands_typed = 1;
           l.commands_run = 2;
         });
       }},
  };
  return all;
}

class PlantedFault : public ::testing::TestWithParam<Plant> {};

TEST_P(PlantedFault, FiresItsInvariant) {
  Scene s = clean_scene();
  GetParam().plant(s);
  const std::vector<Invariant> fired = check(s);
  ASSERT_FALSE(fired.empty()) << "nothing fired";
  EXPECT_EQ(fired.front(), GetParam().fires) << invariant_name(fired.front());
}

INSTANTIATE_TEST_SUITE_P(Checker, PlantedFault, ::testing::ValuesIn(plants()),
                         [](const ::testing::TestParamInfo<Plant>& info) {
                           std::string name;
                           for (char c : std::string(info.param.name))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST(Checker, TheWorldWithoutAPlantPasses) { EXPECT_TRUE(check(clean_scene()).empty()); }

// Two strategy buys of a pair for two candles are no repeat, even when the
// journal's times (the bot's clock, which a clock step moves) put both in
// one hour; a third buy for those two candles is.
TEST(Checker, StrategyBuysAreCountedAgainstTheCandlesAskedAbout) {
  for (const int asked : {2, 1}) {
    Scene s = clean_scene();
    each(s, [&](Look& l) {
      l.orders.push_back(exchange_order("1001", "qzB", "buy", 0.001, "closed"));
      TrackedOrder second = journal_row(2, "1001", "qzB", Side::buy, 0.001);
      second.sent_at = l.journal[0].sent_at + 60.0;
      l.journal.push_back(second);
      l.chat.push_back(message(report_of("1001", 0.001)));
      l.balances["BTC"] = {0.002, 0.0, 0.002};
      l.booked["BTC/USDT"] = 0.002;
      l.strategy_buys_asked["BTC/USDT"] = asked;
    });
    const std::vector<Invariant> fired = check(s);
    EXPECT_EQ(fired,
              asked == 2 ? std::vector<Invariant>{} : std::vector<Invariant>{Invariant::strategy_buy_once})
        << asked << " candles asked about";
  }
}

// A buy refused for funds while they were withdrawn may hold its pair only
// until three look-ups over ten minutes and the next one found no earlier
// copy: a quarter of an hour after the refusal, between the runs as at them,
// counted from the look after a start's first run where the bot was down
// meanwhile (a start may wait out a ban before it runs), and
// a look-up more for each fault armed on the orders' reads since.
TEST(Checker, ABuyRefusedWhileTheFundsWereGoneHoldsThePairOnlyForItsLookups) {
  struct Case {
    const char* name;
    double refused;       // minutes before the look
    const char* holding;  // the buy that holds the pair at the look
    bool restarted;       // the look is the first of a start
    bool faulted;         // the look's hour armed faults on the orders' reads
    bool between;         // a look between two runs
    bool fires;
  };
  for (const Case& c : {Case{"held 19 minutes after", 19, "qzF", false, false, false, true},
                        Case{"held 14 minutes after", 14, "qzF", false, false, false, false},
                        Case{"held 19 minutes after, between the runs", 19, "qzF", false, false, true, true},
                        Case{"held by another buy", 19, "qzO", false, false, false, false},
                        Case{"held at a start's first look", 120, "qzF", true, false, false, false},
                        Case{"held before a start's first run", 120, "qzF", true, false, true, false},
                        Case{"held 19 minutes after faulted reads", 19, "qzF", false, true, false, false},
                        Case{"held 45 minutes after faulted reads", 45, "qzF", false, true, false, true}}) {
    Scene s = clean_scene();
    // An earlier look of the first start, holding nothing.
    Look earlier = s.looks[0];
    earlier.time = kT0 - 3 * 3600.0;
    s.looks.insert(s.looks.begin(), earlier);
    Look& l = s.looks[1];
    l.holding_buy["BTC/USDT"] = c.holding;
    l.refused_while_gone["qzF"] = kT0 - c.refused * 60.0;
    l.order_reads_faulted = c.faulted;
    l.between_runs = c.between;
    if (c.restarted) s.looks[1].start = s.looks[2].start = 2;
    // A start that waits (out a ban) before its first run is looked at between the runs twice.
    if (c.restarted && c.between) {
      Look waiting = l;
      waiting.time = kT0 - 1800.0;
      s.looks.insert(s.looks.begin() + 1, waiting);
    }
    EXPECT_EQ(check(s),
              c.fires ? std::vector<Invariant>{Invariant::funds_hold_ends} : std::vector<Invariant>{})
        << c.name;
  }
}

// From the exchange's side: the strategy's buy (placed half an hour before
// the look) is a second position where an earlier buy of its pair that the
// exchange held back could still be booked: sent before it, less than a day
// before, and booked after it or not yet. A buy held back itself was placed
// when it was sent.
TEST(Checker, NoStrategyBuyWhileTheExchangeMayStillBookAnEarlierOne) {
  struct Case {
    const char* name;
    HeldPlacement earlier;
    std::optional<HeldPlacement> buy_itself;  // the strategy's buy was held back too
    bool fires;
  };
  const double placed = kT0 - 1800.0;
  for (const Case& c : {
           Case{"not booked yet", {"BTC/USDT", "buy", placed - 4 * 3600.0, -1.0}, {}, true},
           Case{"booked after it", {"BTC/USDT", "buy", placed - 4 * 3600.0, placed + 60.0}, {}, true},
           Case{"booked before it", {"BTC/USDT", "buy", placed - 4 * 3600.0, placed - 60.0}, {}, false},
           Case{"sent a day before", {"BTC/USDT", "buy", placed - 86400.0, -1.0}, {}, false},
           Case{"sent after it", {"BTC/USDT", "buy", placed + 60.0, -1.0}, {}, false},
           Case{"of another pair", {"ETH/BTC", "buy", placed - 3600.0, -1.0}, {}, false},
           Case{"a sale", {"BTC/USDT", "sell", placed - 3600.0, -1.0}, {}, false},
           Case{"booked before its sending",
                {"BTC/USDT", "buy", placed - 5 * 3600.0, placed - 4.5 * 3600.0},
                HeldPlacement{"BTC/USDT", "buy", placed - 4 * 3600.0, placed},
                false},
           Case{"booked after its sending",
                {"BTC/USDT", "buy", placed - 5 * 3600.0, placed - 3600.0},
                HeldPlacement{"BTC/USDT", "buy", placed - 4 * 3600.0, placed},
                true},
       }) {
    Scene s = clean_scene();
    each(s, [&](Look& l) {
      l.held_placements["qzH"] = c.earlier;
      if (c.buy_itself) l.held_placements["qzA"] = *c.buy_itself;
    });
    EXPECT_EQ(check(s),
              c.fires ? std::vector<Invariant>{Invariant::doubt_holds_buys} : std::vector<Invariant>{})
        << c.name;
  }
}

// A placement carried twice that the exchange took twice, the copy the
// journal follows part filled and purged on the site before any look: the
// two orders under one client id are seen in the exchange's history, and
// counted as allowed, not failed as a report of the wrong fill.
TEST(Checker, AClientIdCarriedTwiceIsSeenWhenOneCopyWasPurged) {
  Scene s = clean_scene();
  s.carried_twice = 1;
  each(s, [](Look& l) {
    TrackedOrder& t = l.journal[0];
    t.id = "1001";
    t.state = OrderState::cancelled;
    t.filled = 0.0005;
    t.report = report_of("1001", 0.0005);
    l.chat.back() = message(t.report);
    l.purged = {exchange_order("1001", "qzA", "buy", 0.0005, "canceled")};
    l.balances["BTC"] = {0.0015, 0.0, 0.0015};
    l.booked["BTC/USDT"] = 0.0015;
  });
  Checker c(7, 5.0, Checker::kStopRuns);
  for (Look l : s.looks) {
    l.carried_twice = s.carried_twice;
    c.look(l);
  }
  EXPECT_TRUE(c.violations().empty()) << c.violations().front().text();
  EXPECT_EQ(c.allowed(), (std::map<std::string, int>{{"client id carried twice", 1}}));
}

// A report whose delivery could not be noted (the store refused writes) is
// told again after every kill until it is: each repeat needs a kill before
// it. Three reports with a kill before each repeat are allowed; with one
// kill only, the third is a fault.
TEST(Checker, AReportIsToldAgainAfterEachKillBeforeItsDeliveryWasNoted) {
  for (const bool second_kill : {true, false}) {
    Scene s = clean_scene();
    Look again = s.looks[0];
    again.time = kT0 + 1800.0;
    again.chat.push_back(again.chat.back());
    s.looks.insert(s.looks.begin() + 1, again);
    s.looks[2].chat = again.chat;
    s.looks[2].chat.push_back(again.chat.back());
    s.kills = {{1, s.looks[0].chat.size()}};
    if (second_kill) s.kills.emplace_back(2, s.looks[1].chat.size());
    const std::vector<Invariant> fired = check(s);
    EXPECT_EQ(fired,
              second_kill ? std::vector<Invariant>{} : std::vector<Invariant>{Invariant::one_final_report})
        << (second_kill ? "a kill before each repeat" : "one kill");
  }
}

// What the project allows is counted, not failed: a report told again after
// a kill that fell before its delivery was noted, the two orders a
// placement carried twice leaves under one client id, and a chat command a
// start skipped as typed before it.
// A chat order's reply names no id: two sales of the same amount from the
// same holding, days apart, read alike. Each is its own order's one report,
// also once the journal has let the first order's row go.
TEST(Checker, TwoOrdersWhoseRepliesReadAlikeHaveOneReportEach) {
  Scene s = clean_scene();
  const std::string reply = "bought 0.001 from 0.001 BTC/USDT";
  s.looks[0].journal[0].report = reply;
  s.looks[0].chat.back() = message(reply);
  Look& end = s.looks[1];
  end.orders.push_back(exchange_order("1001", "qzB", "buy", 0.001, "closed"));
  end.journal = {journal_row(2, "1001", "qzB", Side::buy, 0.001)};
  end.journal[0].report = reply;
  end.chat = s.looks[0].chat;
  end.chat.push_back(message(reply));
  end.balances["BTC"] = {0.002, 0.0, 0.002};
  end.booked["BTC/USDT"] = 0.002;
  end.strategy_buys_asked["BTC/USDT"] = 2;
  Checker c(7, 5.0, Checker::kStopRuns);
  for (const Look& l : s.looks) c.look(l);
  EXPECT_TRUE(c.violations().empty()) << c.violations().front().text();
}

// The second of two chat buys of the same amount is replied to, and the bot
// killed, before any look has read it in the journal; the next look falls
// while the new start waits out a ban, its journal unread. The second reply
// is the second order's own, known once the journal is read again (seed
// 280); without that order, the first's reply told twice is a fault.
TEST(Checker, AReplyThatReadsAlikeWaitsForTheJournalThatNamesItsOrder) {
  for (const bool second_order : {true, false}) {
    SCOPED_TRACE(second_order ? "a second order" : "the first order told twice");
    Scene s = clean_scene();
    const std::string reply = "bought 0.001 from 0.001 BTC/USDT";
    s.looks[0].journal[0].report = reply;
    s.looks[0].chat.back() = message(reply);
    Look down = s.looks[0];
    down.time = kT0 + 1800.0;
    down.bot_up = false;
    down.journal.clear();
    down.chat.push_back(message(reply));
    Look& end = s.looks[1];
    end.journal = s.looks[0].journal;
    end.chat = down.chat;
    if (second_order) {
      down.orders.push_back(exchange_order("1001", "qzB", "buy", 0.001, "closed"));
      down.balances["BTC"] = {0.002, 0.0, 0.002};
      end.orders = down.orders;
      end.balances = down.balances;
      end.journal.push_back(journal_row(2, "1001", "qzB", Side::buy, 0.001));
      end.journal.back().report = reply;
      end.booked["BTC/USDT"] = 0.002;
      end.strategy_buys_asked["BTC/USDT"] = 2;
    }
    s.looks.insert(s.looks.begin() + 1, down);
    s.kills = {{1, down.chat.size()}};
    const std::vector<Invariant> fired = check(s);
    EXPECT_EQ(std::count(fired.begin(), fired.end(), Invariant::one_final_report) > 0, !second_order);
  }
}

// A sale sent before a stop is first seen once the next start has read its
// journal, after it waited out a ban: what the account held when it was
// sent counts, not only what it held at the look before.
TEST(Checker, ASaleIsJudgedOnWhatWasHeldSinceTheJournalWasLastRead) {
  Scene s = clean_scene();
  Look down = s.looks[0];
  down.time = kT0 + 1800.0;
  down.bot_up = false;
  down.journal.clear();
  down.balances["BTC"] = {0.0, 0.0, 0.0};
  Look& end = s.looks[1];
  end.balances["BTC"] = {0.0, 0.0, 0.0};
  end.booked["BTC/USDT"] = 0.0;
  TrackedOrder sale = journal_row(2, "", "qzS", Side::sell, 0.0);
  sale.origin = Origin::stoploss;
  sale.state = OrderState::not_placed;
  sale.report.clear();
  end.journal.push_back(sale);
  s.looks.insert(s.looks.begin() + 1, down);
  const std::vector<Invariant> fired = check(s);
  EXPECT_EQ(std::count(fired.begin(), fired.end(), Invariant::no_oversell), 0);
}

// At `end` the account holds no BTC and the bot's sale of `amount` BTC was
// refused.
void refuse_sale_of_all_btc(Look& end, double amount) {
  end.balances["BTC"] = {0.0, 0.0, 0.0};
  end.booked["BTC/USDT"] = 0.0;
  TrackedOrder refused = journal_row(2, "", "qzS", Side::sell, 0.0);
  refused.amount = amount;
  refused.state = OrderState::not_placed;
  refused.report.clear();
  end.journal.push_back(refused);
}

// A buy that filled and was purged from the exchange's records between two
// looks still brought its coin in: a sale the bot sized on it, refused for
// the rate and followed by one that sold it all, asked for no more than
// the account held (seed 3281: no look fell in the hours the bot was
// stopped, and the buy's record was gone by the next).
TEST(Checker, ACoinThatCameInByAPurgedBuyCountsAsHeld) {
  Scene s = clean_scene();
  Look& before = s.looks[0];
  before.orders.push_back(exchange_order("1001", "qzB", "buy", 0.0, "open"));
  Look& end = s.looks[1];
  sim::Order bought = exchange_order("1001", "qzB", "buy", 0.001, "closed");
  end.purged.push_back(bought);
  sim::Order sold = exchange_order("1002", "qzT", "sell", 0.002, "closed");
  sold.amount = "0.002";
  end.orders.push_back(sold);
  refuse_sale_of_all_btc(end, 0.002);
  // A look before, so that the first order's fill came in before the window.
  s.looks.insert(s.looks.begin(), clean_scene().looks[0]);
  const std::vector<Invariant> fired = check(s);
  EXPECT_EQ(std::count(fired.begin(), fired.end(), Invariant::no_oversell), 0);
}

// What the user paid in again between two looks (funds they had withdrawn)
// came in as a fill does: a sale sized on it and refused asked for no more
// than the account held, though the look before saw less (seed 433).
TEST(Checker, FundsPaidInAgainCountAsHeld) {
  Scene s = clean_scene();
  s.looks.insert(s.looks.begin(), clean_scene().looks[0]);
  Look& end = s.looks.back();
  refuse_sale_of_all_btc(end, 0.002);
  Scene unpaid = s;
  end.paid_in["BTC"] = 0.002;
  const std::vector<Invariant> fired = check(s);
  EXPECT_EQ(std::count(fired.begin(), fired.end(), Invariant::no_oversell), 0);
  const std::vector<Invariant> without = check(unpaid);
  EXPECT_EQ(std::count(without.begin(), without.end(), Invariant::no_oversell), 1);
}

// Of two orders whose replies read alike, one may be told again after a
// kill that fell before its delivery was noted; without the kill a third
// telling is one too many.
TEST(Checker, RepliesThatReadAlikeMayBeToldAgainAfterAKillOnly) {
  for (const bool kill : {true, false}) {
    SCOPED_TRACE(kill ? "a kill between" : "no kill");
    Scene s = clean_scene();
    const std::string reply = "bought 0.001 from 0.001 BTC/USDT";
    each(s, [&](Look& l) {
      l.orders.push_back(exchange_order("1001", "qzB", "buy", 0.001, "closed"));
      l.journal.push_back(journal_row(2, "1001", "qzB", Side::buy, 0.001));
      for (TrackedOrder& t : l.journal) t.report = reply;
      l.chat = {"qzbot  -  [MONEY]\nequity 1000.0", message(reply), message(reply)};
      l.balances["BTC"] = {0.002, 0.0, 0.002};
      l.booked["BTC/USDT"] = 0.002;
      l.strategy_buys_asked["BTC/USDT"] = 2;
    });
    s.looks[1].chat.push_back(message(reply));
    if (kill) s.kills = {{1, s.looks[0].chat.size()}};
    const std::vector<Invariant> fired = check(s);
    EXPECT_EQ(std::count(fired.begin(), fired.end(), Invariant::one_final_report) > 0, !kill);
  }
}

TEST(Checker, WhatIsAllowedIsCounted) {
  Scene s = clean_scene();
  s.looks[1].chat.push_back(s.looks[1].chat.back());
  s.kills = {{1, s.looks[0].chat.size()}};
  each(s, [](Look& l) {
    l.orders.push_back(exchange_order("1001", "qzD", "buy", 0.0, "canceled"));
    l.orders.push_back(exchange_order("1002", "qzD", "buy", 0.0, "canceled"));
    l.carried_twice = 1;
    l.commands_typed = 4;
    l.commands_run = 1;
    l.commands_skipped = 1;
    l.commands_told_not_run = 1;
    l.commands_lost_at_kill = 1;
  });
  Checker c(7, 5.0, Checker::kStopRuns);
  c.look(s.looks[0]);
  c.killed(s.looks[0].chat.size());
  c.look(s.looks[1]);
  EXPECT_TRUE(c.violations().empty()) << c.violations().front().text();
  EXPECT_EQ(c.allowed(), (std::map<std::string, int>{{"client id carried twice", 1},
                                                     {"command skipped at a start", 1},
                                                     {"command told not run", 1},
                                                     {"command waiting at a kill", 1},
                                                     {"report twice after a kill", 1}}));
}

// A stop-loss sale sent while the store refused writes lives only in the
// bot's memory until a write works or the run ends; a kill before either
// leaves no row of it, and once it filled while the bot was down nothing
// shows it again. That sale, named at the kill, is allowed and counted;
// any other order of the bot's missing from the journal is still a fault.
TEST(Checker, OnlyASaleTheKillLeftWithoutItsRowMayBeMissing) {
  struct Case {
    const char* name;
    std::set<std::string> rowless;  // named at the kill
    bool allowed;
  };
  for (const Case& c : {Case{"the sale named", {"qzS"}, true}, Case{"another sale named", {"qzT"}, false},
                        Case{"none named", {}, false}}) {
    SCOPED_TRACE(c.name);
    Scene s = clean_scene();
    sim::Order sale = exchange_order("1001", "qzS", "sell", 0.001, "closed");
    s.looks[1].orders.push_back(sale);
    Checker k(7, 5.0, Checker::kStopRuns);
    k.look(s.looks[0]);
    k.killed(s.looks[0].chat.size(), c.rowless);
    k.look(s.looks[1]);
    std::vector<Invariant> fired;
    for (const Violation& v : k.violations()) fired.push_back(v.invariant);
    if (c.allowed) {
      EXPECT_TRUE(fired.empty()) << k.violations().front().text();
      EXPECT_EQ(k.allowed(),
                (std::map<std::string, int>{{"stop-loss sale without its row after a kill", 1}}));
    } else {
      EXPECT_EQ(fired, std::vector<Invariant>{Invariant::journaled});
      EXPECT_TRUE(k.allowed().empty());
    }
  }
}

// A free coin under the stop is a violation only after the runs it has to be
// sold in; one sold in time is none.
TEST(Checker, TheStopLossHasItsRuns) {
  for (int runs : {Checker::kStopRuns, Checker::kStopRuns + 1}) {
    Scene s = clean_scene();
    Look under = s.looks[0];
    under.below_stop = {"BTC"};
    s.looks = std::vector<Look>(static_cast<std::size_t>(runs), under);
    const std::vector<Invariant> fired = check(s);
    EXPECT_EQ(!fired.empty(), runs > Checker::kStopRuns) << runs << " runs";
  }
}

// Orders refused as the market was closed are counted in any hour, not in
// clock hours: the bound's orders spread over two hours pass.
TEST(Checker, OrdersIntoAClosedMarketAreCountedInAnyHour) {
  struct Case {
    const char* name;
    std::vector<double> minutes;
    bool fires;
  };
  const std::vector<Case> cases = {
      {"one refusal a closure", {0.0, 200.0, 400.0}, false},
      {"the first hour of an owed spell", {0.0, 3.0, 9.0, 21.0, 45.0}, false},
      {"five, then the next a minute too soon", {30.0, 33.0, 39.0, 51.0, 75.0, 89.0}, true},
      {"five, the next after the hour", {30.0, 33.0, 39.0, 51.0, 75.0, 90.0}, false},
  };
  for (const Case& c : cases) {
    Scene s = clean_scene();
    each(s, [&](Look& l) {
      for (double m : c.minutes) l.closed_refusals["LTC/BTC"].push_back(kT0 - 7200.0 + 60.0 * m);
    });
    const std::vector<Invariant> fired = check(s);
    EXPECT_EQ(std::count(fired.begin(), fired.end(), Invariant::closed_market_orders), c.fires ? 1 : 0)
        << c.name;
  }
}

// The stop-loss's time to sell runs from the first chance: the bot up, the
// coin under its stop with more than the dust limit free or in the bot's own
// standing sale, its market trading, a sale at the bid filling. Glances every
// three minutes; each case changes them from a minute on.
TEST(Checker, UnderTheStopTheCoinsAreSoldWithinTheTimeOfTheFirstChance) {
  struct Case {
    const char* name;
    std::function<void(Glance&, double minute)> change;
    bool fires;
  };
  const double limit = Checker::kStopSellSeconds / 60.0;
  auto sold_at = [](double at) {
    return [at](Glance& g, double m) {
      if (m >= at) g.free["BTC"] = 0.0;
    };
  };
  const std::vector<Case> cases = {
      {"never sold", [](Glance&, double) {}, true},
      {"sold at the fifth try", sold_at(45.0), false},
      {"sold past the time", sold_at(limit + 3.0), true},
      {"locked in the bot's own sale standing above the bids",
       [](Glance& g, double m) {
         if (m >= 3.0) {
           g.standing["BTC"] = g.free["BTC"];
           g.free["BTC"] = 0.0;
         }
       },
       true},
      {"dust", [](Glance& g, double) { g.free["BTC"] = 0.0001; }, false},
      {"the market closed for an hour, sold half an hour after it trades again",
       [](Glance& g, double m) {
         if (m < 60.0) g.not_trading.insert("BTC");
         if (m >= 90.0) g.free["BTC"] = 0.0;
       },
       false},
      {"the market closed for an hour, unsold long after it trades again",
       [](Glance& g, double m) {
         if (m < 60.0) g.not_trading.insert("BTC");
       },
       true},
      {"the exchange leaves every order resting", [](Glance& g, double) { g.sales_rest = true; }, false},
      // Nine minutes of the exchange's waits for the request rate are no
      // chance to sell: they add to the time, and no more than they.
      {"the exchange asked for a wait of nine minutes, sold six minutes past the time",
       [&](Glance& g, double m) {
         if (m == 3.0) g.rate_wait_left = 9 * 60.0;
         sold_at(limit + 6.0)(g, m);
       },
       false},
      {"the exchange asked for a wait of nine minutes, sold twelve minutes past the time",
       [&](Glance& g, double m) {
         if (m == 3.0) g.rate_wait_left = 9 * 60.0;
         sold_at(limit + 12.0)(g, m);
       },
       true},
      {"came in by an order the market filled between the runs, sold within the time of the next candle",
       [](Glance& g, double m) {
         g.next_candle = kT0 + 3600.0;
         if (m < 30.0) g.free["BTC"] = 0.0;
         g.filled_between_runs = m == 30.0;
         if (m >= 60.0 + 45.0) g.free["BTC"] = 0.0;
       },
       false},
      {"came in by an order the market filled between the runs, unsold past the time of the next candle",
       [](Glance& g, double m) {
         g.next_candle = kT0 + 3600.0;
         if (m < 30.0) g.free["BTC"] = 0.0;
         g.filled_between_runs = m == 30.0;
       },
       true},
      {"the bot down, then started again",
       [](Glance& g, double m) {
         g.start = m < 30.0 ? 1 : 2;
         if (m >= 70.0) g.free["BTC"] = 0.0;
       },
       false},
  };
  for (const Case& c : cases) {
    Checker checker(7, 5.0, Checker::kStopRuns);
    for (double m = 0.0; m <= 150.0; m += 3.0) {
      Glance g;
      g.time = kT0 + 60.0 * m;
      g.below_stop = {"BTC"};
      g.prices = {{"BTC", 30000.0}};
      g.free = {{"BTC", 0.01}};
      c.change(g, m);
      checker.glance(g);
    }
    const bool fired = !checker.violations().empty();
    EXPECT_EQ(fired, c.fires) << c.name;
    if (fired) {
      EXPECT_EQ(checker.violations()[0].invariant, Invariant::stoploss_sells) << c.name;
    }
  }
}

TEST(Checker, AViolationSaysSeedTimeAndInvariant) {
  Checker c(42, 5.0, Checker::kStopRuns);
  c.fail(Invariant::planned_stop, kT0, "the bot's loop threw: boom");
  ASSERT_EQ(c.violations().size(), 1u);
  EXPECT_EQ(c.violations()[0].text(),
            "seed 42 at 2023-11-14 22:13:20 UTC: planned_stop: the bot's loop threw: boom");
}

}  // namespace
}  // namespace qz::simulation
