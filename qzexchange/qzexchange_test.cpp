// The account: construction, modes, and the market-data reads.
#include "qzexchange/qzexchange.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "qzhelper/config_error.h"
#include "qzhelper/convert.h"
#include "qzhelper/exceptions.h"
#include "testsupport/capture.h"
#include "testsupport/exchange_account.h"
#include "testsupport/logged_lines.h"

namespace {

using qz::testing::ExchangeAccount;
using qz::testing::LoggedLines;
using qz::testing::stdout_of;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One account is built for each mode string. Only the exact text "real" turns real trading on:
// "Real" and " real" both end in paper mode, since neither case nor a leading space is forgiven.
TEST(QZExchangeAccount, ConstructionLogsTheModeAndPrintsOneLine) {
  struct Case {
    const char* trademode;
    bool paper;
    const char* record;
  };
  for (const Case& c : {Case{"real", false, "INFO: real trade mode enabled"},
                        Case{"Real", true, "INFO: papertrade mode enabled"},
                        Case{" real", true, "INFO: papertrade mode enabled"},
                        Case{"paper", true, "INFO: papertrade mode enabled"}}) {
    ExchangeAccount acc;
    acc.config["common"]["trademode"] = c.trademode;
    // Has to exist before the constructor runs, because the mode record is written during
    // construction. ElementsAre then also fails on a second record, not just on a wrong one.
    LoggedLines log;
    const std::string out = stdout_of([&] {
      qz::QZExchange ex(acc.config, 1.0);
      EXPECT_EQ(ex.papermode(), c.paper) << c.trademode;
      EXPECT_EQ(ex.getdebug(), 0);
      EXPECT_TRUE(ex.myexchange().enable_rate_limit());
      EXPECT_EQ(ex.get_exchangename(), "binance");
    });
    EXPECT_EQ(out, "- adding exchange 'binance' for market 'BTC'...\n");
    EXPECT_THAT(log.take(), ElementsAre(c.record));
  }
}

// One configuration is changed step by step, so each check relies on the state the previous ones
// left behind. Moving a step changes which fault the constructor meets.
TEST(QZExchangeAccount, RefusesWhatItCannotWorkWith) {
  ExchangeAccount acc;
  acc.config["exchange"]["exchange"] = "Binance";  // the list is compared exactly
  try {
    qz::QZExchange ex(acc.config, 1.0);
    // FAIL() returns from the test, so the later steps do not run once an expected error is
    // missing.
    FAIL() << "no error";
  } catch (const qz::OperationalException& e) {
    EXPECT_EQ(e.message(), "Exchange Binance is not supported (supported: binance, kucoin)");
  }
  acc.config["exchange"]["exchange"] = "kraken";
  EXPECT_THROW(qz::QZExchange(acc.config, 1.0), qz::OperationalException);

  // With a supported name back in place, the absent secret is the only fault left. The key must be
  // present even in paper mode.
  acc.config["exchange"]["exchange"] = "binance";
  acc.config["exchange"].erase("apisecret");
  EXPECT_THROW(qz::QZExchange(acc.config, 1.0), qz::ConfigError);
  // Empty is not the same as absent: an empty secret passes in paper mode, and the same empty
  // value is refused once the mode is "real".
  acc.config["exchange"]["apisecret"] = "";
  EXPECT_NO_THROW(qz::QZExchange(acc.config, 1.0));  // paper mode: public data only
  acc.config["common"]["trademode"] = "real";
  try {
    qz::QZExchange ex(acc.config, 1.0);
    FAIL() << "no error";
  } catch (const qz::ConfigError& e) {
    EXPECT_THAT(e.what(), HasSubstr("'apisecret' in section [exchange]"));
  }
  acc.config["exchange"]["apisecret"] = "s";
  EXPECT_NO_THROW(qz::QZExchange(acc.config, 1.0));  // no pass phrase needed for binance
  // Here the whole section goes, not just one key, and that too is reported as a ConfigError.
  acc.config.erase("common");
  EXPECT_THROW(qz::QZExchange(acc.config, 1.0), qz::ConfigError);
}

TEST(QZExchangeAccount, RefusesAnHttpAddressOfAnotherHostTheKeyWouldTravelInClear) {
  ExchangeAccount acc;
  acc.config["exchange"]["apiurl"] = "http://api.binance.com";
  try {
    qz::QZExchange ex(acc.config, 1.0);
    FAIL() << "no error";
  } catch (const qz::ConfigError& e) {
    // The full text is compared, so any change to the section name, the quoted address or the
    // advice has to be repeated here.
    EXPECT_STREQ(
        e.what(),
        "configuration: key 'apiurl' in section [exchange] is 'http://api.binance.com': the API key would "
        "travel in clear; use https:// (http:// only for this machine: 127.0.0.1, ::1, localhost)");
  }
  // The client itself refuses it as well.
  EXPECT_THROW(qz::make_exchange_client("kucoin", {}, {.base_url = "http://192.168.1.9:80"}),
               std::invalid_argument);
  // The https form of the host refused above is accepted, so for a remote host it is the scheme
  // that decides.
  EXPECT_NO_THROW(qz::make_exchange_client("binance", {}, {.base_url = "https://api.binance.com"}));
}

TEST(QZExchangeAccount, DebugLevelAndKeys) {
  ExchangeAccount acc;
  qz::QZExchange& ex = acc.account();
  ex.setdebug("4");
  EXPECT_EQ(ex.getdebug(), 4);
  EXPECT_THROW(ex.setdebug("x"), qz::ConversionError);
  // A failed conversion does not keep the old level: it was 4, "x" throws, and the level is then
  // 0.
  EXPECT_EQ(ex.getdebug(), 0);
}

TEST(QZExchangeAccount, FailedBalanceReadIsAnEmptyMapWithReports) {
  ExchangeAccount acc;
  acc.fake.set_balance("USDT", 100.0);
  qz::QZExchange& ex = acc.account();
  // This first read succeeds, which shows that the empty map further down comes from the failure
  // and not from an account without balances.
  EXPECT_EQ(ex.getbalances().at("USDT").free, 100.0);
  // Makes the next account request answer with HTTP 500, which the client reports as
  // ExchangeNotAvailable in the output checked below.
  acc.fake.fail_next("/api/v3/account", {500, R"({"code":-1000,"msg":"An unknown error occured"})"});
  LoggedLines log;
  qz::Balances b;
  const std::string out = stdout_of([&] { b = ex.getbalances(); });
  // The exception does not reach the caller, and the 100 USDT read before are not handed out again
  // as if they were current.
  EXPECT_TRUE(b.empty());
  EXPECT_THAT(out, ::testing::StartsWith("\nERROR - got exception fetching balances from exchange\nthe "
                                         "exchange is not available (ExchangeNotAvailable)\n"));
  const auto lines = log.take();
  // rfind with position 0 matches only at the start of a record, so this counts records of level
  // ERROR and ignores the word elsewhere in a line.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("ERROR: ", 0) == 0; }),
            3);
  EXPECT_THAT(lines[0], HasSubstr("got exception fetching balances from exchange"));
}

// The simulated exchanges keep balances in binary; what an order leaves
// locked after its fill can be a remainder such as 2^-68 (3.4e-21), which
// no exchange holds and which has no decimal form of the digits an answer
// takes. It is written as 0, so the account is read; every other balance as
// it is held.
TEST(QZExchangeAccount, ARemainderBelowAnyPrecisionReadsAsNothing) {
  for (const auto venue : {qz::testing::Venue::binance, qz::testing::Venue::kucoin}) {
    SCOPED_TRACE(venue == qz::testing::Venue::binance ? "binance" : "kucoin");
    ExchangeAccount acc(true, 1.0, venue);
    acc.fake.set_balance("BTC", 0.123456789, std::ldexp(1.0, -68));
    // The same remainder with a minus sign, as locked funds can also end slightly below zero; it
    // must read as 0 too.
    acc.fake.set_balance("ETH", 2.0, -std::ldexp(1.0, -68));
    // 0.1 + 0.2 is 0.30000000000000004 as a double, so exact equality below fails if digits are
    // lost on the way. 5e-9 is small but must survive, unlike 3.4e-21.
    acc.fake.set_balance("USDT", 0.1 + 0.2, 5e-9);
    qz::Balances b;
    stdout_of([&] { b = acc.account().getbalances(); });
    // ASSERT rather than EXPECT, because the at() calls below need all three currencies to be
    // present.
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b.at("BTC").free, 0.123456789);
    EXPECT_EQ(b.at("BTC").used, 0.0);
    EXPECT_EQ(b.at("ETH").free, 2.0);
    EXPECT_EQ(b.at("ETH").used, 0.0);
    EXPECT_EQ(b.at("USDT").free, 0.1 + 0.2);
    EXPECT_EQ(b.at("USDT").used, 5e-9);
  }
}

TEST(QZExchangeAccount, MarketsTickersAndPairs) {
  ExchangeAccount acc;
  qz::QZExchange& ex = acc.account();
  std::vector<std::string> pairs;
  EXPECT_EQ(stdout_of([&] { pairs = ex.getpairs(); }), "-found 2 pairs on exchange for all markets\n");
  EXPECT_THAT(pairs, ElementsAre("ETH/BTC", "BTC/USDT"));
  EXPECT_EQ(ex.getoneticker("ETH/BTC").ask, 0.031);
  EXPECT_THROW(ex.getoneticker("eth/btc"), qz::BadSymbol);  // passed on unchanged, failure reaches the caller
  ex.gettickers();
  ex.gettickers();
  // Three requests are one for the ETH/BTC ticker and one for each gettickers call; the unknown
  // symbol adds none.
  EXPECT_EQ(acc.fake.server().requests("/api/v3/ticker/bookTicker").size(), 3u);  // nothing reused
}

}  // namespace

namespace {

TEST(QZExchangeAccount, KucoinAccountNeedsItsPassPhraseAndTradesOnTheFake) {
  qz::sim::ManualClock clock(1'700'000'000.0);
  qz::testing::RecordingSleeper sleeper(&clock);
  qz::sim::Kucoin fake(clock);
  fake.set_server_offset_ms(4000);  // within KuCoin's 5 s, and adjusted for anyway
  fake.add_market({"ETH", "BTC", "0.000001", "0.0001", "0.0001"});
  fake.add_market({"BTC", "USDT", "0.1", "0.00001", "0.00001"});
  // Asks come first, then bids, each as price and size: buying costs 30000 and selling brings
  // 29990.
  fake.set_book("BTC/USDT", {{30000.0, 2.0}}, {{29990.0, 2.0}});
  fake.set_book("ETH/BTC", {{0.031, 2.0}}, {{0.030, 3.0}});
  fake.set_balance("BTC", 1.0);
  fake.set_balance("USDT", 10.0);
  qz::IniConfig config;
  config["common"]["trademode"] = "real";
  config["exchange"] = {{"exchange", "kucoin"},      {"market", "BTC"},
                        {"apikey", "test-key"},      {"apisecret", "test-secret"},
                        {"apiurl", fake.base_url()}, {"maxspread", "0.02"},
                        {"waittime", "5"},           {"cryptocompare", "0"}};
  const qz::ExchangeClientSettings settings{"", nullptr, &clock, &sleeper};
  // Everything else the account needs is already set, so the pass phrase added next is the only
  // difference between this refusal and the construction that succeeds.
  EXPECT_THROW(qz::QZExchange(config, 1.0, settings), qz::ConfigError);  // apipassphrase missing
  config["exchange"]["apipassphrase"] = "test-pass";
  // Declared after the clock, the sleeper and the fake exchange, so it is destroyed before them;
  // the settings carry plain pointers to the first two.
  std::unique_ptr<qz::QZExchange> ex;
  stdout_of([&] { ex = std::make_unique<qz::QZExchange>(config, 1.0, settings); });
  ex->getmarkets();
  qz::ExchangePairs pairs;
  pairs.insert({"BTC/USDT", qz::QZPair("BTC/USDT", 10)});
  pairs.insert({"ETH/BTC", qz::QZPair("ETH/BTC", 10)});
  // The limit of 0.031 equals the best ask, which offers 2.0 ETH, so the order can fill completely
  // at that one price.
  qz::OrderList orders = {qz::TradeOrder("ETH/BTC", "buy", 1.0, 0.031, -1.0, qz::TradeOrder::NOTHING)};
  qz::ExecutionResult r;
  stdout_of([&] { r = ex->executeorders(orders, pairs, 0.0); });
  // ETH (never held) has no KuCoin account before the order: it counts as 0.
  EXPECT_THAT(r.lines,
              ElementsAre("<b>bought</b> 0.9677 of planned amount of 0.9677 ETH/BTC for 0.0299987 btc, id " +
                          fake.orders().at(0).id));
  // executeorders writes the bought amount back into the caller's pairs. It has four decimals, in
  // line with the market's 0.0001 step, and costs 0.9677 * 0.031 = 0.0299987 BTC, the figure in
  // the result line.
  EXPECT_EQ(pairs.at("ETH/BTC").getamount(), 0.9677);
  // ETH/BTC is paid for in BTC, so the USDT balance stays at its starting value.
  EXPECT_EQ(r.balance_usdt, 10.0);
  // No request was refused for its signature, even though the server clock is set 4 seconds apart
  // from the local one.
  EXPECT_EQ(fake.refused_signatures(), 0);
}

}  // namespace
