#include "qzbot/demo/run_summary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qzbot/orders/order_columns.h"
#include "qzdatabase/qzdatabase.h"
#include "qzhelper/logging.h"
#include "testsupport/tempdir.h"

namespace qz::demo {
namespace {

// One BTC/USDT candle of an hour: time, open, high, low, close, volume.
QZDatabase::CandleValues btc(double time, double close) { return {time, close, close, close, close, 1.0}; }

class RunSummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    files.equity = dir.path() / "equity.csv";
    files.log = dir.path() / "qzbot.log";
    files.store = dir.path() / "candles.db";
    // An earlier run's row and order, before this run's part of the files.
    dir.write("equity.csv", "time,date,equity,balance,coins,info\r\n1599000000.0,x,5.0,5.0,0,x\r\n");
    dir.write("qzbot.log",
              "2020-09-01 00:00:00,000  INFO: BOUGHT 1.0 ETH/BTC for price 0.03 - sum 0.03 btc\n");
    files.equity_from = RunFiles::size_of(files.equity);
    IniSection db_section{{"dbfile", files.store.string()}};
    QZDatabase db(db_section, bot::order_columns());
    // BTC closes at 10000 in the hour before the first row, 9000 before the last.
    db.storeCandleData("BTC/USDT",
                       {btc(1599260400.0, 10000.0), btc(1599264000.0, 9500.0), btc(1599267600.0, 9000.0)},
                       3600.0, "test");
    db.db_close();
  }
  void TearDown() override { shutdown_logging(); }
  void append(const std::string& name, const std::string& text) {
    dir.write(name, testing::TempDir::read(dir.path() / name) + text);
  }
  testing::TempDir dir;
  RunFiles files;
};

// Start and end value from the run's rows of the equity file, what holding
// BTC over the same hours would have made (BTC's closes in the store), and
// the trades the run logged, also those before the log was emptied by a
// rotation (copytruncate) during the run; nothing of an earlier run counts.
TEST_F(RunSummaryTest, SaysWhatThePaperAccountDidAgainstHoldingBtc) {
  append("equity.csv",
         "1599264000.0,20200905_00:00:00,1000.0,1000.0,0,--- no coins ---\r\n"
         "1599267600.0,20200905_01:00:00,990.0,10.0,1,BTC $980\r\n"
         "1599271200.0,20200905_02:00:00,973.4367,972.4343,1,BTC $1\r\n");
  const TradeWatch trades;
  setup_file_logging(files.log.string(), LogLevel::info);
  logger("qzexchange")->info("BOUGHT 0.097917 BTC/USDT for price 10156.075500 - sum 994.452525 btc");
  logger("qzexchange")->info("BOUGHT 1.452817 ETH/BTC for price 0.033904 - sum 0.049256 btc");
  std::filesystem::resize_file(files.log, 0);
  logger("qzexchange")->info("SOLD 1.452817 ETH/BTC for price 0.033510 - sum 0.048684 btc");
  logger("qzbot")->warn("not an order: BOUGHT nothing");
  logger("qzbot")->info("the chat said: BOUGHT 1 ETH/BTC");
  shutdown_logging();
  const std::vector<std::string> expected = {
      "The paper account from 2020-09-05 00:00 to 2020-09-05 02:00 (equity.csv, qzbot.log, candles.db):",
      "  start value           1000.00 USDT",
      "  end value              973.44 USDT    -26.56 USDT (-2.66 %)",
      "  holding BTC instead    900.00 USDT   -100.00 USDT (-10.00 %)",
      "  the bot against holding BTC: +73.44 USDT",
      "  trades: 3 (2 buys, 1 sale): BTC/USDT 1, ETH/BTC 2"};
  EXPECT_EQ(run_summary(files, trades.count()), expected);
}

// A run that wrote too little to compare says so instead of guessing.
TEST_F(RunSummaryTest, WithoutTwoRowsOrBtcPricesItSaysWhatIsMissing) {
  EXPECT_EQ(
      run_summary(files, TradeCount()),
      (std::vector<std::string>{"The run wrote fewer than two rows to equity.csv: nothing to compare."}));
  append("equity.csv",
         "1699228800.0,20231106_00:00:00,1000.0,1000.0,0,x\r\n1699232400.0,20231106_01:00:00,1001.0,1001.0,0,"
         "x\r\n");
  const std::vector<std::string> got = run_summary(files, TradeCount());
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[3], "  holding BTC instead: no BTC/USDT candle in candles.db before 2023-11-06 00:00");
  EXPECT_EQ(got[4], "  trades: none");
}

}  // namespace
}  // namespace qz::demo
