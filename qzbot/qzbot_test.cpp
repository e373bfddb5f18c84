#include "qzbot/qzbot.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "qzdatabase/dberror.h"
#include "qzhelper/clock.h"
#include "qzhelper/config_error.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/ini.h"
#include "qzhelper/version.h"
#include "qzstrat_ma3/ma3_strategy.h"
#include "testsupport/bot_fixture.h"
#include "testsupport/capture.h"

namespace qz {
namespace {

using testing::BotFixture;

class QZBotTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TZ", "UTC", 1); }
  std::vector<std::string> chat() {
    std::vector<std::string> out;
    for (const auto& m : f.telegram.sent()) out.push_back(m.text);
    return out;
  }
  BotFixture f;
};

TEST_F(QZBotTest, PaperConstructionSendsItsMessagesInOrder) {
  IniConfig config = read_ini_string(f.ini_text({{"exchange", "cryptocompare", "1"}}));
  std::string out = testing::stdout_of([&] {
    QZBot bot(config, "my.ini", f.env());
    EXPECT_EQ(bot.papermode, 1);
    EXPECT_EQ(bot.timetable->candlelength, "1h");
    EXPECT_EQ(bot.timetable->maxcandlecount, 48);
    EXPECT_EQ(bot.state, State::STOPPED);
    EXPECT_DOUBLE_EQ(bot.dustlimit_usdt, 5.0);
  });
  EXPECT_EQ(config["telegram"]["name_telegram"], "Corvane (V0.8.0) [PAPER]");
  EXPECT_NE(out.find("\nQZBot V0.8.0\n\n"), std::string::npos);
  EXPECT_NE(out.find("\nbuild " + build_version() + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Loading config values from 'my.ini' ..."), std::string::npos);
  EXPECT_NE(out.find("\nAdded strategy 'QuadReg' - Trading by quadratic regression curves\n"),
            std::string::npos);
  EXPECT_NE(out.find("\nStartup finished\n"), std::string::npos);
  ASSERT_TRUE(f.telegram.wait_sent(3));
  EXPECT_EQ(chat(),
            (std::vector<std::string>{
                "Corvane (V0.8.0) [PAPER]  -  [STARTUP]\nstartup",
                "Corvane (V0.8.0) [PAPER]  -  [WARN]\nGet an cryptocompare api key in the near future and "
                "insert it in [exchange]!\n",
                "Corvane (V0.8.0) [PAPER]  -  [INFO]\nUsing strategy 'quadreg' with 1h candles\n"}));
}

// The missing price-service key is named only where the candle fetch would
// ask the service; a value the fetch cannot read still counts as asking.
TEST_F(QZBotTest, MissingPriceServiceKeyIsNamedOnlyWhereTheServiceIsUsed) {
  const struct {
    std::string cryptocompare;
    bool warned;
  } cases[] = {{"0", false}, {"2", false}, {"1", true}, {" 1 ", true}, {"yes", true}, {"<none>", true}};
  for (const auto& c : cases) {
    BotFixture g;
    IniConfig config = read_ini_string(g.ini_text({{"exchange", "cryptocompare", c.cryptocompare}}));
    testing::stdout_of([&] { QZBot bot(config, "qzbot.ini", g.env()); });
    const std::size_t expected = c.warned ? 3 : 2;
    ASSERT_TRUE(g.telegram.wait_sent(expected)) << c.cryptocompare;
    EXPECT_EQ(g.telegram.sent().size(), expected) << c.cryptocompare;
    EXPECT_EQ(g.telegram.sent()[1].text.find("[WARN]") != std::string::npos, c.warned) << c.cryptocompare;
  }
}

TEST_F(QZBotTest, Ma3StrategyIsBuiltFromItsSection) {
  IniConfig config = read_ini_string(f.ini_text({{"common", "strategy", "ma3"},
                                                 {"ma3", "candle_length", "1h"},
                                                 {"ma3", "check_every4buy", "4h"},
                                                 {"ma3", "check_every4sell", "1h"},
                                                 {"ma3", "len_max", "40"},
                                                 {"debug", "debug_qzstrat_ma3", "3"}}));
  std::string out = testing::stdout_of([&] {
    QZBot bot(config, "my.ini", f.env());
    ASSERT_NE(dynamic_cast<TradeMA3Strategy*>(bot.strat.get()), nullptr);
    EXPECT_EQ(bot.strat->dbg_module, 3);
    EXPECT_EQ(bot.timetable->candlelength, "1h");
  });
  EXPECT_NE(out.find("\nAdded strategy 'MA3' - Trading by Moving Averages V3\n"), std::string::npos) << out;
  ASSERT_TRUE(f.telegram.wait_sent(2));
  EXPECT_EQ(chat().back(), "Corvane (V0.8.0) [PAPER]  -  [INFO]\nUsing strategy 'ma3' with 1h candles\n");
}

TEST_F(QZBotTest, RealModeWithKeyHasNoTagAndNoWarning) {
  IniConfig config = read_ini_string(
      f.ini_text({{"common", "trademode", "real"}, {"exchange", "cryptocompare_key", "abc"}}));
  testing::stdout_of([&] {
    QZBot bot(config, "qzbot.ini", f.env());
    EXPECT_EQ(bot.papermode, 0);
  });
  EXPECT_EQ(config["telegram"]["name_telegram"], "Corvane (V0.8.0)");
  ASSERT_TRUE(f.telegram.wait_sent(2));
  EXPECT_EQ(chat().size(), 2u);
  EXPECT_NE(chat()[1].find("[INFO]"), std::string::npos);
}

// Where the construction fails decides which messages reached the chat.
// A store the bot cannot open is named on the console and in the chat, with
// its path and what to do; the chat heard only a bare [STARTUP] before.
TEST_F(QZBotTest, AStoreThatCannotBeOpenedIsNamedWithWhatToDo) {
  BotFixture g;
  const std::string store = (g.dir.path() / "candles.db").string();
  g.dir.write("candles.db", std::string(4096, 'x'));
  IniConfig config = read_ini_string(g.ini_text({}));
  std::string error;
  const std::string out = testing::stdout_of([&] {
    try {
      QZBot bot(config, "qzbot.ini", g.env());
    } catch (const DatabaseError& e) {
      error = e.what();
    }
  });
  EXPECT_NE(error.find("file is not a database: " + store), std::string::npos) << error;
  const std::string said = "the store cannot be opened: file is not a database: " + store;
  EXPECT_NE(out.find("ERROR - " + said), std::string::npos) << out;
  ASSERT_TRUE(g.telegram.wait_sent(2));
  const std::string chat = g.telegram.sent().back().text;
  EXPECT_NE(chat.find("[WARN]\n" + said), std::string::npos) << chat;
  EXPECT_NE(chat.find("restore-store.sh " + store + " BACKUP), which moves a damaged store aside"),
            std::string::npos)
      << chat;
}

TEST_F(QZBotTest, FailingStepLeavesTheMessagesSentBeforeIt) {
  struct Case {
    BotFixture::Change change;
    std::size_t messages;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"debug", "debug_qzhelper", "<none>"}, 0, "debug_qzhelper"},
      {{"telegram", "name_telegram", "<none>"}, 0, "name_telegram"},
      {{"common", "dustlimit_usdt", "five"}, 1, "five"},
      {{"database", "dbfile", "<none>"}, 1, "dbfile"},
      {{"exchange", "exchange", "mtgox"}, 1, "mtgox"},
      {{"common", "strategy", "QuadReg"}, 1, "unknown strategy 'QuadReg'"},
      {{"common", "strategy", "ma3"}, 1, "section [ma3] is missing"},
      {{"quadreg", "candle_length", "2m"}, 1, ""},
      {{"quadreg", "len_max", "abc"}, 1, "abc"},
      {{"debug", "debug_qzbot", "<none>"}, 2, "debug_qzbot"},
      {{"debug", "debug_qzpairs", "x"}, 2, "x"},
  };
  for (const auto& c : cases) {
    BotFixture g;
    // The time table's error pause goes through the default sleeper.
    ScopedDefaultSleeper pauses(&g.sleeper);
    IniConfig config = read_ini_string(g.ini_text({c.change}));
    std::string error;
    std::string out = testing::stdout_of([&] {
      try {
        QZBot bot(config, "qzbot.ini", g.env());
        ADD_FAILURE() << "no failure for " << std::get<1>(c.change);
      } catch (const std::exception& e) {
        error = e.what();
      } catch (const QZException& e) {
        error = e.message();
      } catch (const ExitRequest&) {
        error = "";
      }
    });
    EXPECT_NE(error.find(c.error), std::string::npos) << std::get<1>(c.change) << ": " << error;
    if (c.messages > 0) {
      EXPECT_TRUE(g.telegram.wait_sent(c.messages));
    }
    EXPECT_EQ(g.telegram.sent().size(), c.messages) << std::get<1>(c.change) << "\n" << out;
  }
}

TEST_F(QZBotTest, MarketLoadIsRetriedAfterAHiccup) {
  f.exchange.fail_next("/api/v3/exchangeInfo", {503, "busy"});
  IniConfig config = read_ini_string(f.ini_text());
  std::string out = testing::stdout_of([&] { QZBot bot(config, "qzbot.ini", f.env()); });
  EXPECT_NE(out.find("- loading the markets failed"), std::string::npos);
  // The 10 s between the tries, in steps of 2 s: a stop signal ends the wait.
  EXPECT_EQ(f.sleeper.calls, (std::vector<double>{2.0, 2.0, 2.0, 2.0, 2.0}));
}

}  // namespace
}  // namespace qz
