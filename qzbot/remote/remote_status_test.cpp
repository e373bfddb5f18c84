/*
 * Compares the /status report, section by section, with texts kept as constants. The fixture
 * starts the bot with chosen settings and then writes the balance and next check times straight
 * into it, so the report has known values to show. The status() helper puts the part common to
 * every topic before the expected sections. Later tests change the live config or the pause times
 * and ask again, which works because each report reads them afresh.
 */
#include <gtest/gtest.h>

#include "testsupport/remote_fixture.h"

namespace qz {
namespace {

class RemoteStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "Yes" and "01" are near misses on purpose: the report compares with exactly "yes" and "1",
    // so the distance shows in percent and remote control shows OFF.
    r.start({{"exchange", "maxspread", "0.007"},
             {"quadreg", "sl_usage", "yes"},
             {"quadreg", "sl_useatr", "Yes"},
             {"quadreg", "sl_loss", "-0.05"},
             {"telegram", "remotecontrol", "01"},
             {"common", "trademode", "Paper"}});
    r.bot->balance_total = 1234.5;
    r.bot->mydate_strat4buy = "20231115_02:00";
    r.bot->mydate_strat4sell = "20231114_23:00";
    r.bot->mydate_sloss = "20231114_23:00:00";
  }
  std::string status(const std::string& sections) const {
    return r.name +
           "  -   [INFO]\nSTATUS\n\n<pre>Trade Mode:     PAPER</pre>\n\n<pre>Remote Control: OFF</pre>" +
           sections;
  }
  testing::RemoteFixture r;
};

const std::string kBalance = "\n\n<pre>Balance: $1234.50</pre>";
// The spread is shown unrounded: 0.007 * 100.0 in double arithmetic is 0.7000000000000001.
const std::string kExchange =
    "\n\n<pre>Exchange: binance</pre>\n<pre>- Market: spot</pre>\n<pre>- Max. Spread: "
    "0.7000000000000001%</pre>";
const std::string kStrategy =
    "\n\n<pre>Strategy: quadreg</pre>\n<pre>- Candle Length:    1h</pre>\n<pre>- Buy Check every:  4h</pre>"
    "\n<pre>  Next check:       20231115_02:00</pre>\n<pre>- Sell Check every: 1h</pre>"
    "\n<pre>  Next check:       20231114_23:00</pre>";
// The loss is printed as its configured text with a % behind it, so -0.05 is not scaled to -5.
const std::string kStoploss =
    "\n\n<pre>Stop Loss Settings</pre>\n<pre>- Checking for SL: ON</pre>\n<pre>- Check every:  1h</pre>"
    "\n<pre>  Next check:   20231114_23:00:00</pre>\n<pre>- SL distance in percent</pre>"
    "\n<pre>- SL distance: -0.05%</pre>";

// Topics match by their beginning and by case: "balxyz" selects the balance, "Bal" nothing. "sl"
// must match whole, so "sl2" fails, and "stop" is one letter short of "stopl". A topic that
// matches nothing still gets the common part, and a second argument is ignored.
TEST_F(RemoteStatusTest, TopicsSelectSections) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, kBalance + kExchange + kStrategy + kStoploss},
      {{"all"}, kBalance + kExchange + kStrategy + kStoploss},
      {{"balxyz"}, kBalance},
      {{"Bal"}, ""},
      {{"exch", "bal"}, kExchange},
      {{"strategy"}, kStrategy},
      {{"sl"}, kStoploss},
      {{"stoploss"}, kStoploss},
      {{"stop"}, ""},
      {{"sl2"}, ""},
  };
  for (const auto& [args, sections] : cases) {
    // The init capture gives the structured binding a name of its own, since C++17 does not let a
    // lambda capture the binding itself.
    EXPECT_EQ(r.replies([&, &a = args] { r.bot->remote_status(a); }),
              std::vector<std::string>{status(sections)})
        << (args.empty() ? "" : args[0]);
  }
}

TEST_F(RemoteStatusTest, PausesAndStopLossForms) {
  const double now = r.f.clock.now();
  // A pause ending in an hour turns the buy line into "Disabled until", while one that ended a
  // second ago leaves the sell line at its next check.
  r.bot->dontbuy_ts = now + 3600;
  r.bot->dontsell_ts = now - 1;
  r.config["quadreg"]["sl_useatr"] = "yes";
  r.config["quadreg"]["sl_loss"] = "-2";
  const auto got = r.replies([&] { r.bot->remote_status({"strat"}); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("<pre>- Buy Check every:  4h</pre>\n<pre>  Disabled until:   20231114_23:02</pre>"),
            std::string::npos)
      << got[0];
  EXPECT_NE(got[0].find("\n<pre>  Next check:       20231114_23:00</pre>"), std::string::npos);
  // Cuts the constant before its two distance lines, so just those are written anew for atr.
  EXPECT_EQ(r.replies([&] { r.bot->remote_status({"sl"}); })[0],
            status(kStoploss.substr(0, kStoploss.find("\n<pre>- SL distance in")) +
                   "\n<pre>- SL distance in atr</pre>\n<pre>- SL distance: -2 atr</pre>"));
  r.config["quadreg"]["sl_usage"] = "no";
  // With sl_usage at "no" the atr setting is never read, so its absence must not matter.
  r.config["quadreg"].erase("sl_useatr");
  EXPECT_EQ(r.replies([&] { r.bot->remote_status({"stopl"}); })[0],
            status("\n\n<pre>Stop Loss Settings</pre>\n<pre>- Checking for stop loss: OFF</pre>"));
}

// The stop-loss command answers with the stop-loss report of its new values.
TEST_F(RemoteStatusTest, StoplossCommandShowsItsResult) {
  // "-5%" comes back as -5.0, so the command stores the number it parsed and not the typed text.
  EXPECT_EQ(r.replies([&] {
    r.bot->remote_stoploss({"yes", "-5%"});
  }),
            std::vector<std::string>{status(kStoploss.substr(0, kStoploss.find("\n<pre>- SL distance:")) +
                                            "\n<pre>- SL distance: -5.0%</pre>")});
}

// A setting a shown section needs that is missing or no number is an error
// that names it; the sections that do not need it still work.
TEST_F(RemoteStatusTest, MissingOrBadSettingsAreNamed) {
  r.config["exchange"]["maxspread"] = "wide";
  EXPECT_THROW(r.bot->remote_status({"exch"}), std::exception);
  // Stop loss is still switched on here, so this time the missing key is needed and has to fail.
  r.config["quadreg"].erase("sl_useatr");
  try {
    r.bot->remote_status({"sl"});
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("sl_useatr"), std::string::npos);
  } catch (...) {
    SUCCEED();
  }
  // Both settings are still broken at this point, yet the balance section reads neither.
  EXPECT_EQ(r.replies([&] { r.bot->remote_status({"bal"}); }), std::vector<std::string>{status(kBalance)});
}

}  // namespace
}  // namespace qz
