// The one placement on the simulated Binance and KuCoin: an order is
// followed at the price and amount it went out with (on the market's tick
// and lot step, as the exchange reads them), whichever path placed it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "qzexchange/order/order_life_test_util.h"
#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"
#include "testsupport/logged_lines.h"

namespace {

using qz::TradeOrder;
using qz::testing::AccountLife;
using qz::testing::Venue;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using ::testing::StartsWith;

struct World : AccountLife {
  explicit World(Venue venue) : AccountLife(venue), kucoin(venue == Venue::kucoin) {}
  using AccountLife::acc;
  using AccountLife::execute;
  using AccountLife::followup;
  using AccountLife::restart;
  using AccountLife::stoploss;
  using AccountLife::store;
  using AccountLife::strategy_buy;
  // The buy price the account books now, BTC at 30000 USDT.
  double booked_buy_price() {
    acc.account().book_buy_prices(acc.pairs, [] { return std::optional<double>(30000.0); });
    return acc.pairs.at("ETH/BTC").getbuyprice();
  }
  bool kucoin;
};

class Placement : public ::testing::TestWithParam<Venue> {};

// A price off the tick goes out on the nearest tick (0.0309996 as 0.031),
// and an amount off the lot step goes out rounded down: the journal keeps
// those, so the exchange's fill at 0.031 is no answer that "cannot be
// true", and it is booked at once. The chat's limit, a computed price (a
// book level off the tick), the stop-loss's resend after a rate wait, and
// an order an earlier process wrote down with the price as typed.
TEST_P(Placement, AnOrderIsFollowedAtThePriceAndAmountItWentOutWith) {
  struct Case {
    const char* path;
    std::function<void(World&)> place;
    double price;  // as sent
  };
  const Case cases[] = {
      {"chat",
       [](World& w) {
         qz::testing::stdout_of([&] {
           w.acc.account().place_manual_order("ETH/BTC", "limit", qz::Side::buy, 0.7275, 0.0309996);
         });
       },
       0.031},
      {"strategy",
       [](World& w) {
         w.acc.fake.set_book("ETH/BTC", {{0.0309996, 2.0}, {0.032, 5.0}}, {{0.030, 3.0}, {0.029, 1.0}});
         EXPECT_THAT(w.execute({TradeOrder("ETH/BTC", "buy", 0.5, 0.031, -1.0, TradeOrder::NOTHING)}),
                     Contains(StartsWith("<b>bought</b> ")));
       },
       0.031},
      {"stop-loss resent after a rate wait",
       [](World& w) {
         w.acc.fake.limit_rate_next(w.acc.order_path(), 2.0, 429, "POST");
         w.acc.sleeper.on_sleep = [&w](double) {
           w.acc.fake.set_book("ETH/BTC", {{0.026, 2.0}}, {{0.0250004, 3.0}});
           w.acc.sleeper.on_sleep = nullptr;
         };
         EXPECT_THAT(w.execute(World::stoploss()), Contains(StartsWith("<b>sold</b> ")));
       },
       0.025},
      {"start: written down as typed by an earlier process",
       [](World& w) {
         qz::TrackedOrder t = qz::chat_order("ETH/BTC", "limit", qz::Side::buy, 0.5, 0.0309996);
         t.key = 1;
         t.client_id = "qz0123456789abcdef0123456789abcd";
         t.state = qz::OrderState::sending;
         t.sent_at = w.acc.clock.now();
         w.store.kept[t.key] = t;
         const std::string id = w.acc.fake.add_open_order("ETH/BTC", "buy", "0.031", "0.5", t.client_id);
         w.acc.fake.fill_order(id, 0.5, "ETH/BTC");
         EXPECT_THAT(w.restart(), Contains(StartsWith("<b>bought</b> ")));
       },
       0.031},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    World w(GetParam());
    c.place(w);
    ASSERT_EQ(w.acc.fake.orders().size(), 1u);
    const qz::sim::Order sent = w.acc.fake.orders()[0];  // orders() is a copy
    EXPECT_EQ(sent.status, "closed");
    ASSERT_EQ(w.acc.account().journal().orders().size(), 1u);
    const qz::TrackedOrder& t = w.acc.account().journal().orders()[0];
    EXPECT_EQ(t.price, qz::to_float(sent.price));
    EXPECT_EQ(t.price, c.price);
    EXPECT_EQ(t.amount, qz::to_float(sent.amount));
    EXPECT_EQ(t.state, qz::OrderState::filled);
    EXPECT_EQ(t.odd_answers, 0) << t.odd_answer;
    // Booked at once (the strategy's at the run's BTC price).
    if (t.side == qz::Side::buy) {
      EXPECT_NEAR(w.booked_buy_price(), 0.031 * 30000.0, 1.0);
    }
    // Nothing is asked again at the next run.
    EXPECT_THAT(w.followup(), ::testing::IsEmpty());
  }
}

// The bot's stop, as its stop-aware sleeper throws it: no ordinary error.
struct Stopped {};

// The exchange takes the order and fills it, its answer is lost in a
// proxy's 502 page, the look-up by the client id meets a wait for the
// request rate, and the bot is stopped in that wait. Nothing said the order
// is not there: it stays followed (never "not placed"), and the next start
// finds it, reports its fill and books it. The strategy's buy, the
// stop-loss's sale and the chat's buy alike.
TEST_P(Placement, AStopWhileALostAnswerIsLookedUpLeavesTheOrderFollowed) {
  struct Case {
    const char* path;
    std::function<void(World&)> place;
    const char* report;  // the start of the next start's line of it
  };
  const Case cases[] = {
      {"strategy", [](World& w) { w.execute(World::strategy_buy()); }, "<b>bought</b> "},
      {"stop-loss", [](World& w) { w.execute(World::stoploss()); }, "<b>sold</b> "},
      {"chat",
       [](World& w) {
         qz::testing::stdout_of([&] {
           EXPECT_THROW(w.acc.account().place_manual_order("ETH/BTC", "limit", qz::Side::buy, 0.5, 0.031),
                        qz::OrderStateUnknown);
         });
       },
       "<b>bought</b> "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    World w(GetParam());
    w.acc.fake.lose_answer_next(w.acc.order_path(),
                                qz::sim::LoopbackAnswer(502, "<html><body>502 Bad Gateway</body></html>"),
                                "POST");
    w.acc.fake.ban_after_next(w.acc.order_path(), 5.0, 429, "POST");
    bool stopped = false;
    w.acc.account().set_stop_check([&] { return stopped; });
    w.acc.sleeper.on_sleep = [&](double) {
      stopped = true;
      throw Stopped{};
    };
    c.place(w);
    ASSERT_EQ(w.acc.fake.orders().size(), 1u);
    EXPECT_EQ(w.acc.fake.orders()[0].status, "closed");
    ASSERT_EQ(w.acc.account().journal().orders().size(), 1u);
    EXPECT_EQ(w.acc.account().journal().orders()[0].state, qz::OrderState::sending);

    w.acc.sleeper.on_sleep = nullptr;
    EXPECT_THAT(w.restart(), ElementsAre(StartsWith(c.report)));
    EXPECT_EQ(w.acc.account().journal().orders()[0].state, qz::OrderState::filled);
    if (w.acc.account().journal().orders()[0].side == qz::Side::buy) {
      EXPECT_DOUBLE_EQ(w.booked_buy_price(), 0.031 * 30000.0);
    }
  }
}

// Two ETH held, and just as the sale of both leaves, an order placed on
// the exchange's site locks some of them: the exchange refuses the sale for
// funds. No copy of it is found, and for a stop-loss sale the refusal most
// often means the balance moved: the balances are read again and what is
// free is sold within the run. A strategy's sale is not sent again; a sale
// with nothing free left sells nothing more.
TEST_P(Placement, AStopLossSaleRefusedForFundsSellsWhatIsFreeWithinTheRun) {
  struct Case {
    const char* what;
    qz::OrderList orders;
    const char* locked;  // by the user's sale on the site
    double sold;         // by the bot, in the run
  };
  const Case cases[] = {
      {"stop-loss, 1.5 locked", World::stoploss(), "1.5", 0.5},
      {"stop-loss, all locked", World::stoploss(), "2", 0.0},
      {"strategy, 1.5 locked",
       {TradeOrder("ETH/BTC", "sell", 2.0, 0.030, -1.0, TradeOrder::NOTHING)},
       "1.5",
       0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w(GetParam());
    w.acc.fake.place_on_site_before_next(w.acc.order_path(), "ETH/BTC", "sell", "0.05", c.locked, "POST");
    const std::vector<std::string> lines = w.execute(c.orders);
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines[0], StartsWith("sell order for ETH/BTC refused ("));
    EXPECT_DOUBLE_EQ(w.acc.fake.balance("ETH").total, 2.0 - c.sold);
    if (c.sold > 0.0) {
      EXPECT_THAT(lines,
                  ElementsAre(StartsWith("sell order for ETH/BTC refused ("),
                              StartsWith(qz::pyfmt("<b>sold</b> {0:6.4f} of planned amount of {0:6.4f} "
                                                   "ETH/BTC",
                                                   c.sold))));
    } else {
      EXPECT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    }
  }
}

// The requests that looked for the order sent with `client_id` (by that id,
// or in the pair's order history).
int lookups_of(World& w, const std::string& client_id) {
  int n = 0;
  for (const qz::sim::RecordedRequest& r : w.acc.fake.server().requests()) {
    if (r.method != "GET") continue;
    if (r.target.find(client_id) != std::string::npos || r.path == "/api/v3/allOrders" ||
        (r.path == "/api/v1/orders" && r.param("status") == "done"))
      ++n;
  }
  return n;
}

// An order the exchange refuses in a documented refusal (an order rule; a
// market closed for now) is not placed, and nothing of it is looked up:
// the strategy's buy, the stop-loss's sale and the chat's buy alike. The
// strategy and the stop-loss say the exchange's words in their line (the
// chat's reply is its command's). After an order rule the next run's order
// of the pair goes out and is taken; after "closed" the pair takes no
// order until the markets list it trading again (sending none into it).
TEST_P(Placement, ADocumentedRefusalEndsTheOrderAtOnceInTheExchangesWords) {
  struct Refusal {
    const char* what;
    qz::sim::LoopbackAnswer answer;
    std::string words;
    // The market closed: said as not trading, with the exchange's code and
    // words; the next order of the pair is not sent.
    const char* closed_words = nullptr;
  };
  const std::vector<Refusal> refusals =
      GetParam() == Venue::kucoin
          ? std::vector<
                Refusal>{{"an order rule",
                          {200, R"({"code":"400100","msg":"Order size below the minimum requirement."})"},
                          "kucoin POST /api/v1/orders: 400100 Order size below the minimum requirement."},
                         {"the market closed",
                          {200, R"({"code":"400600","msg":"validation.createOrder.symbolNotAvailable"})"},
                          "kucoin POST /api/v1/orders: 400600 validation.createOrder.symbolNotAvailable",
                          "400600 validation.createOrder.symbolNotAvailable"}}
          : std::vector<Refusal>{{"an order rule",
                                  {400, R"({"code":-1020,"msg":"This operation is not supported."})"},
                                  "binance POST /api/v3/order: -1020 This operation is not supported."},
                                 {"the market closed",
                                  {400, R"({"code":-1010,"msg":"Market is closed."})"},
                                  "binance POST /api/v3/order: -1010 Market is closed.",
                                  "-1010 Market is closed."}};
  struct Path {
    const char* what;
    const char* side;
    // Places the order; the lines of its run (none for the chat's).
    std::function<std::vector<std::string>(World&)> place;
    const char* taken;  // the start of the next order's line
  };
  const Path paths[] = {
      {"strategy", "buy", [](World& w) { return w.execute(World::strategy_buy()); }, "<b>bought</b> "},
      {"stop-loss", "sell", [](World& w) { return w.execute(World::stoploss()); }, "<b>sold</b> "},
      {"chat", "buy",
       [](World& w) {
         qz::testing::stdout_of([&] {
           EXPECT_THROW(w.acc.account().place_manual_order("ETH/BTC", "limit", qz::Side::buy, 0.5, 0.031),
                        qz::InvalidOrder);
         });
         return std::vector<std::string>{};
       },
       nullptr},
  };
  for (const Refusal& r : refusals) {
    for (const Path& p : paths) {
      SCOPED_TRACE(std::string(r.what) + ", " + p.what);
      World w(GetParam());
      w.acc.fake.fail_next(w.acc.order_path(), r.answer, "POST");
      qz::testing::LoggedLines log;
      const std::vector<std::string> lines = p.place(w);
      const std::vector<std::string> logged = log.take();
      EXPECT_TRUE(w.acc.fake.orders().empty());
      ASSERT_EQ(w.acc.account().journal().orders().size(), 1u);
      const qz::TrackedOrder refused = w.acc.account().journal().orders()[0];
      EXPECT_EQ(refused.state, qz::OrderState::not_placed);
      EXPECT_EQ(lookups_of(w, refused.client_id), 0);
      if (r.closed_words != nullptr) {
        EXPECT_EQ(refused.state, qz::OrderState::not_placed);
        if (p.taken != nullptr) {
          EXPECT_THAT(lines,
                      ElementsAre(std::string(p.side) +
                                  " order for ETH/BTC didn't work - ETH/BTC is not trading (the exchange "
                                  "said " +
                                  r.closed_words + ")"));
          EXPECT_THAT(p.place(w), Not(Contains(StartsWith(p.taken))));
        } else {
          // The next chat order is stopped before it is sent, said so.
          qz::ChatPlacement next;
          qz::testing::stdout_of([&] {
            next = w.acc.account().place_manual_order("ETH/BTC", "limit", qz::Side::buy, 0.5, 0.031);
          });
          EXPECT_THAT(next.not_sent, ::testing::HasSubstr("not trading"));
        }
        EXPECT_TRUE(w.acc.fake.orders().empty());
        EXPECT_EQ(lookups_of(w, refused.client_id), 0);
        continue;
      }
      if (p.taken != nullptr) {
        EXPECT_THAT(
            lines, ElementsAre(std::string(p.side) +
                               " order for ETH/BTC didn't work - the exchange refused it (" + r.words + ")"));
        EXPECT_THAT(logged, Contains(::testing::HasSubstr(r.words)));
        EXPECT_THAT(logged, Not(Contains(::testing::HasSubstr("got no answer"))));
        // The next run's order of the pair.
        EXPECT_THAT(p.place(w), Contains(StartsWith(p.taken)));
      } else {
        qz::testing::stdout_of(
            [&] { w.acc.account().place_manual_order("ETH/BTC", "limit", qz::Side::buy, 0.5, 0.031); });
      }
      ASSERT_EQ(w.acc.fake.orders().size(), 1u);
      EXPECT_EQ(w.acc.fake.orders()[0].status, "closed");
      // Nothing of the refused order is asked at the next follow-up.
      EXPECT_THAT(w.followup(), ::testing::IsEmpty());
      EXPECT_EQ(lookups_of(w, refused.client_id), 0);
    }
  }
}

// An answer that leaves the execution unknown (Binance's documented -1007
// "execution status unknown", KuCoin's 500000, both with a 5xx) is no
// refusal: the order stays followed and is looked up by its client id, and
// the log names the answer that came, never "got no answer". The
// strategy's buy, the stop-loss's sale and the chat's buy alike.
TEST_P(Placement, AnAnswerOfUnknownExecutionIsLookedUpAndNamedAsAnAnswer) {
  const bool kucoin = GetParam() == Venue::kucoin;
  const qz::sim::LoopbackAnswer answer =
      kucoin
          ? qz::sim::LoopbackAnswer(500, R"({"code":"500000","msg":"Internal Server Error"})")
          : qz::sim::LoopbackAnswer(503, R"({"code":-1007,"msg":"Timeout waiting for response from backend )"
                                         R"(server. Send status unknown; execution status unknown."})");
  const std::string words = kucoin ? "500000 Internal Server Error" : "-1007 Timeout waiting for response";
  const std::pair<const char*, std::function<void(World&)>> places[] = {
      {"strategy", [](World& w) { w.execute(World::strategy_buy()); }},
      {"stop-loss", [](World& w) { w.execute(World::stoploss()); }},
      {"chat",
       [](World& w) {
         qz::testing::stdout_of([&] {
           EXPECT_THROW(w.acc.account().place_manual_order("ETH/BTC", "limit", qz::Side::buy, 0.5, 0.031),
                        qz::OrderStateUnknown);
         });
       }},
  };
  for (const auto& [path, place] : places) {
    SCOPED_TRACE(path);
    World w(GetParam());
    w.acc.fake.fail_next(w.acc.order_path(), answer, "POST");
    qz::testing::LoggedLines log;
    place(w);
    const std::vector<std::string> logged = log.take();
    ASSERT_EQ(w.acc.account().journal().orders().size(), 1u);
    const qz::TrackedOrder lost = w.acc.account().journal().orders()[0];
    EXPECT_EQ(lost.state, qz::OrderState::sending);
    EXPECT_GT(lookups_of(w, lost.client_id), 0);
    EXPECT_THAT(logged, Contains(::testing::AllOf(
                            ::testing::HasSubstr("no answer that tells whether the exchange took the "),
                            ::testing::HasSubstr(words))));
    EXPECT_THAT(logged, Not(Contains(::testing::HasSubstr("got no answer"))));
  }
}

INSTANTIATE_TEST_SUITE_P(Exchanges, Placement, ::testing::Values(Venue::binance, Venue::kucoin),
                         [](const ::testing::TestParamInfo<Venue>& info) {
                           return info.param == Venue::binance ? "binance" : "kucoin";
                         });

}  // namespace
