#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qzbot/account/equity_file.h"
#include "qzbot/qzbot.h"
#include "qzhelper/ini.h"
#include "qzhelper/localtime.h"
#include "qzhelper/pyformat.h"
#include "testsupport/bot_fixture.h"
#include "testsupport/capture.h"

namespace qz {
namespace {

using testing::BotFixture;
using testing::TempDir;
namespace fs = std::filesystem;

// Pairs (in the exchange's order: ETH/BTC, BTC/USDT, LTC/BTC) without candle
// data, priced from the reconciliation's cache: every
// figure below is exact.
class AccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    config = read_ini_string(f.ini_text());
    testing::stdout_of([&] {
      bot = std::make_unique<QZBot>(config, "qzbot.ini", f.env());
      bot->getpairs();
    });
    csv = (f.dir.path() / "equity.csv").string();
    bot->balance_usdt = 250.0;
    bot->balance_total = 1234.5678;
    bot->pairs.at("BTC/USDT").setamount(0.01);
    bot->pairs.at("ETH/BTC").setamount(0.5);
    bot->cointicker.insert_or_assign("BTC/USDT", 30000.0);
    bot->cointicker.insert_or_assign("ETH/BTC", 1500.0);
  }
  std::string log(std::string* out = nullptr) {
    std::string text;
    const std::string printed = testing::stdout_of([&] { text = bot->logequity(csv, bot->pairs); });
    if (out) *out = printed;
    return text;
  }

  BotFixture f;
  IniConfig config;
  std::unique_ptr<QZBot> bot;
  std::string csv;
};

const char* kHeader = "time,date,equity,balance,coins,info\r\n";
const char* kRow = "1699999200.0,20231114_22:00:00,1234.5678,250.0,2,ETH $750  BTC $300  \r\n";

TEST_F(AccountTest, EquityRowsAndAccountText) {
  bot->pairs.at("LTC/BTC").setamount(1.0);  // held, but no price at all
  std::string printed;
  const std::string text = log(&printed);
  EXPECT_EQ(text,
            "<b>whole account: $1234.57\ncurrent usdt: $250.00\navailable coins: ETH $750  BTC $300  \n"
            "dust or in orders: $-65.43</b>");
  EXPECT_EQ(bot->equity, 1300.0);
  EXPECT_NE(printed.find("logequity: no price for LTC/BTC, left out"), std::string::npos);
  EXPECT_NE(
      printed.find(
          "\nwhole account 1234.57, equity 1300.00, balance_usdt  250.00\nhaving ETH $750  BTC $300  \n"),
      std::string::npos);
  // A second valuation in one candle (a restart within the hour) adds no
  // row; the next candle's does.
  f.clock.advance(600.0);
  log();
  EXPECT_EQ(TempDir::read(csv), std::string(kHeader) + kRow);
  f.clock.advance(3600.0);
  log();
  EXPECT_EQ(TempDir::read(csv),
            std::string(kHeader) + kRow +
                "1700002800.0,20231114_23:00:00,1234.5678,250.0,2,ETH $750  BTC $300  \r\n");
}

TEST_F(AccountTest, NoCoinWorthMoreThanOneDollar) {
  bot->pairs.at("BTC/USDT").setamount(0.0);
  bot->pairs.at("ETH/BTC").setamount(1.0 / 1500.0);  // exactly 1.00 USDT: dust
  bot->balance_total = 251.0;
  const std::string text = log();
  EXPECT_EQ(bot->equity, 250.0);
  EXPECT_EQ(text,
            "<b>whole account: $251.00\ncurrent usdt: $250.00\navailable coins: --- no coins ---\n"
            "dust or in orders: $1.00</b>");
  EXPECT_EQ(TempDir::read(csv),
            std::string(kHeader) + "1699999200.0,20231114_22:00:00,251.0,250.0,0,--- no coins ---\r\n");
}

// An empty file (`touch equity.csv`) gets the header as a new one does; a
// file with rows gets none, and its torn last row is ended first.
TEST_F(AccountTest, AnEmptyFileGetsTheHeaderAndATornLineIsEnded) {
  f.dir.write("equity.csv", "");
  log();
  EXPECT_EQ(TempDir::read(csv), std::string(kHeader) + kRow);
  f.dir.write("equity.csv", std::string(kHeader) + "1699995600.0,20231114_21:00:00,12");
  log();
  EXPECT_EQ(TempDir::read(csv), std::string(kHeader) + "1699995600.0,20231114_21:00:00,12\r\n" + kRow);
}

// A file that cannot be written is named; the valuation, done before the
// file is touched, stands (the loop trades on with it).
TEST_F(AccountTest, AFileThatCannotBeOpenedIsNamedAndTheValuationStands) {
  csv = (f.dir.path() / "missing-folder" / "equity.csv").string();
  bot->equity = 5.0;
  try {
    log();
    ADD_FAILURE() << "no failure";
  } catch (const std::system_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot open the equity file '" + csv + "': No such file or directory");
  }
  EXPECT_EQ(bot->equity, 1300.0);
}

TEST_F(AccountTest, ValuationAfterOrdersUsesTheTickers) {
  f.exchange.set_ticker("BTC/USDT", 9990.0, 10010.0);
  f.exchange.set_ticker("ETH/BTC", 0.00002, 0.00004);  // 0.3 USDT a coin
  bot->balance_usdt = 10.0;
  bot->balance_total = 7777.0;
  bot->pairs.at("BTC/USDT").setamount(0.5);
  bot->pairs.at("ETH/BTC").setamount(2.0);  // 0.60 USDT: counted, not listed
  bot->pairs.at("LTC/BTC").setamount(1.0);  // no ticker and no candle: left out
  std::string text;
  const std::string printed = testing::stdout_of([&] { text = bot->checkequity(bot->pairs); });
  EXPECT_DOUBLE_EQ(bot->equity, 10.0 + 5000.0 + 0.6);
  EXPECT_EQ(text, "<b>whole account: $7777.00\ncurrent equity: $5010.60\ncurrent coins: BTC $5000  </b>");
  EXPECT_NE(printed.find("checkequity: no price for LTC/BTC, left out"), std::string::npos);
}

TEST_F(AccountTest, ValuationWithoutTickersTakesTheNewestClose) {
  testing::stdout_of([&] {
    bot->createcandlearrays(bot->pairs, *bot->timetable);
    bot->getpairscandles(bot->pairs, *bot->timetable);
  });
  bot->pairs.at("BTC/USDT").setamount(0.0);
  bot->pairs.at("ETH/BTC").setamount(2.0);
  bot->pairs.at("LTC/BTC").setamount(0.0);
  bot->balance_usdt = 0.0;
  testing::stdout_of([&] { bot->checkequity(bot->pairs); });
  EXPECT_DOUBLE_EQ(bot->equity, 2.0 * bot->pairs.at("ETH/BTC").getlastprices().price_usdt);
}

// An equity file whose last row lies more than a candle after the newest
// time the store knows holds rows of runs the store does not know (a store
// put back from a backup): every row after the store's last run goes into a
// file of its own, named with the times, and the file keeps one timeline. A
// last row within a candle of it (a kill between the row and the run's
// writes), a file without rows and a store that knows nothing leave the
// file as it is.
TEST(EquityAfterStore, RowsAfterTheStoresLastRunAreSetAside) {
  setenv("TZ", "UTC", 1);
  const std::string header = "time,date,equity,balance,coins,info\r\n";
  auto row = [](double t) { return pyfmt("{},x,1000.0,1000.0,0,--- no coins ---\r\n", t); };
  const double last = 1'700'000'000.0;  // 2023-11-14 22:13 UTC
  const std::string quoted = pyfmt("{},x,1.0,1.0,1,\"a,\r\nb\"\r\n", last + 7200);
  struct Case {
    const char* name;
    std::string text;
    std::optional<double> store_last;
    std::string kept;   // the file after the look ("" : unchanged)
    std::string aside;  // the rows set aside ("" : none)
  };
  const std::vector<Case> cases = {
      {"rows up to the store's last run", header + row(last - 3600) + row(last), last, "", ""},
      {"a row within a candle after it", header + row(last + 3600), last, "", ""},
      {"rows a week after it",
       header + row(last - 3600) + row(last) + row(last + 3600) + row(last + 7 * 86400), last,
       header + row(last - 3600) + row(last), row(last + 3600) + row(last + 7 * 86400)},
      {"rows out of order, the last one after it",
       header + row(last + 86400) + row(last - 3600) + row(last + 2 * 86400), last, header + row(last - 3600),
       row(last + 86400) + row(last + 2 * 86400)},
      {"a field with a line end and a line that is no row",
       header + row(last) + quoted + "no row\r\n" + row(last + 86400), last,
       header + row(last) + "no row\r\n", quoted + row(last + 86400)},
      {"no header", row(last) + row(last + 86400), last, row(last), row(last + 86400)},
      {"no rows", header, last, "", ""},
      {"a store that knows nothing", header + row(last), std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir.write("equity.csv", c.text).string();
    StoreLook look;
    look.last_time = c.store_last;
    look.candle_seconds = 3600.0;
    const std::optional<std::string> text = bot::set_aside_equity_after_store(file, look);
    const std::string aside = (dir.path() / "equity-after-2023-11-14_2213.csv").string();
    ASSERT_EQ(text.has_value(), !c.aside.empty()) << text.value_or("");
    if (c.aside.empty()) {
      EXPECT_EQ(TempDir::read(file), c.text);
      EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
      continue;
    }
    EXPECT_EQ(TempDir::read(file), c.kept);
    EXPECT_EQ(TempDir::read(aside), header + c.aside);
    EXPECT_NE(text->find("the equity file '" + file + "' has rows up to "), std::string::npos) << *text;
    EXPECT_NE(text->find(", after the store's last run (2023-11-14 22:13): "), std::string::npos) << *text;
    const std::size_t moved = static_cast<std::size_t>(std::count(c.aside.begin(), c.aside.end(), '\n')) -
                              (c.aside.find('"') != std::string::npos ? 1 : 0);  // one inside a field
    const std::string set_aside =
        moved == 1 ? "Its 1 row after 2023-11-14 22:13 is set aside into '"
                   : pyfmt("Its {} rows after 2023-11-14 22:13 are set aside into '", moved);
    EXPECT_NE(text->find(set_aside + aside + "' (the file keeps"), std::string::npos) << *text;
    EXPECT_NE(text->find("docs/going-live.md, section 9"), std::string::npos) << *text;
  }
}

// The start after a restore of the store alone: the rows of the runs since
// the backup go aside, the next row follows the store's last run, and a
// second restore to the same moment keeps the first file set aside.
TEST_F(AccountTest, TheEquityFileStaysInTimeOrderAfterARestore) {
  const double now = f.clock.now();
  auto row = [](double t) { return pyfmt("{},x,1000.0,1000.0,0,--- no coins ---\r\n", t); };
  const std::string early = std::string(kHeader) + row(now - 7200);
  const std::string later = row(now + 86400) + row(now + 90000);
  StoreLook look;
  look.last_time = now - 3600;
  look.candle_seconds = 3600.0;
  const std::string aside = format_localtime(now - 3600, "equity-after-%Y-%m-%d_%H%M");
  for (const std::string& name : {aside + ".csv", aside + "-2.csv"}) {
    f.dir.write("equity.csv", early + later);
    const std::optional<std::string> text = bot::set_aside_equity_after_store(csv, look);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("Its 2 rows after "), std::string::npos) << *text;
    EXPECT_NE(text->find("set aside into '" + (f.dir.path() / name).string() + "'"), std::string::npos)
        << *text;
    EXPECT_EQ(TempDir::read(f.dir.path() / name), kHeader + later);
    log();
    EXPECT_EQ(TempDir::read(csv), early + kRow);
  }
  // A file that cannot be set aside (far larger than an equity file grows)
  // is named with why, and stays whole.
  f.dir.write("equity.csv", kHeader);
  fs::resize_file(csv, std::uintmax_t{300} << 20);
  {
    std::ofstream out(csv, std::ios::binary | std::ios::app);
    out << later;
  }
  const std::uintmax_t size = fs::file_size(csv);
  const std::optional<std::string> text = bot::set_aside_equity_after_store(csv, look);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("; setting them aside failed ('" + csv + "' has " + std::to_string(size) +
                       " bytes, more than an equity file holds), so the next rows follow them"),
            std::string::npos)
      << *text;
  EXPECT_EQ(fs::file_size(csv), size);
}

}  // namespace
}  // namespace qz
