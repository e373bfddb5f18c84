// The account: construction, modes, and the market-data reads.
#include "qzexchange/qzexchange.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qzhelper/config_error.h"
#include "qzhelper/convert.h"
#include "qzhelper/exceptions.h"
#include "testsupport/capture.h"
#include "testsupport/exchange_account.h"
#include "testsupport/logged_lines.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using qz::testing::ExchangeAccount;
using qz::testing::LoggedLines;
using qz::testing::stdout_of;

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

TEST(QZExchangeAccount, RefusesWhatItCannotWorkWith) {
  ExchangeAccount acc;
  acc.config["exchange"]["exchange"] = "Binance";  // the list is compared exactly
  try {
    qz::QZExchange ex(acc.config, 1.0);
    FAIL() << "no error";
  } catch (const qz::OperationalException& e) {
    EXPECT_EQ(e.message(), "Exchange Binance is not supported");
  }
  acc.config["exchange"]["exchange"] = "kraken";
  EXPECT_THROW(qz::QZExchange(acc.config, 1.0), qz::OperationalException);

  acc.config["exchange"]["exchange"] = "binance";
  acc.config["exchange"].erase("apisecret");
  EXPECT_THROW(qz::QZExchange(acc.config, 1.0), qz::ConfigError);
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
  acc.config.erase("common");
  EXPECT_THROW(qz::QZExchange(acc.config, 1.0), qz::ConfigError);
}

TEST(QZExchangeAccount, DebugLevelAndKeys) {
  ExchangeAccount acc;
  qz::QZExchange& ex = acc.account();
  ex.setdebug("4");
  EXPECT_EQ(ex.getdebug(), 4);
  EXPECT_THROW(ex.setdebug("x"), qz::ConversionError);
  EXPECT_EQ(ex.getdebug(), 0);
}

TEST(QZExchangeAccount, FailedBalanceReadIsAnEmptyMapWithReports) {
  ExchangeAccount acc;
  acc.fake.set_balance("USDT", 100.0);
  qz::QZExchange& ex = acc.account();
  EXPECT_EQ(ex.getbalances().at("USDT").free, 100.0);
  acc.fake.fail_next("/api/v3/account", {500, R"({"code":-1000,"msg":"An unknown error occured"})"});
  LoggedLines log;
  qz::Balances b;
  const std::string out = stdout_of([&] { b = ex.getbalances(); });
  EXPECT_TRUE(b.empty());
  EXPECT_THAT(out, ::testing::StartsWith("\nERROR - got exception fetching balances from exchange\nExchangeNotAvailable\n"));
  const auto lines = log.take();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("ERROR: ", 0) == 0; }), 3);
  EXPECT_THAT(lines[0], HasSubstr("got exception fetching balances from exchange"));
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
  EXPECT_EQ(acc.fake.server().requests("/api/v3/ticker/bookTicker").size(), 3u);  // nothing reused
}

}  // namespace
