/*
 * Runs candle storage against a real SQLite file in a directory of the test's own. Rows go in
 * through storeCandleData(), which truncates times to seconds, drops those off the period's grid
 * and counts what it inserted; retrieveCandleData() gives them back. The tests keep three outcomes
 * apart: a row skipped, a row reported while its neighbours are stored, and a call that throws and
 * leaves nothing behind. Some open a second connection to the file to plant a trigger, a lock or a
 * NULL.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <string>

#include "qzdatabase/internal/sqlite.h"
#include "qzdatabase/orders_test_util.h"
#include "qzdatabase/qzdatabase.h"
#include "testsupport/capture.h"
#include "testsupport/tempdir.h"

namespace qz {
namespace {

using testing::stdout_of;
using Rows = QZDatabase::CandleList;

constexpr double H = 3600;
constexpr double T0 = 1700006400;  // a full hour (and a full day)
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The order of the members matters: section takes its path from dir, and db is opened from
// section. Destruction runs backwards, so the store goes before the directory does.
class CandleStore : public ::testing::Test {
 protected:
  testing::TempDir dir;
  IniSection section{{"dbfile", (dir.path() / "bot.db").string()}};
  QZDatabase db{section, testing::kOrderColumns};

  // Index 0 is the time, 1 the open and 4 the close, as the refusal messages below name them.
  // close is a parameter so that a test can spoil it alone.
  static std::vector<double> candle(double t, double close = 0.05) { return {t, 1.0, 2.0, 0.5, close, 10.0}; }
  std::vector<double> times(const Rows& rows) {
    std::vector<double> out;
    for (const auto& r : rows) out.push_back(r[0]);
    return out;
  }
};

TEST_F(CandleStore, StoresRowsOnTheGridOnceAndSkipsTheRest) {
  db.setdebug(4);
  // In order: 1700006400 is stored, 1700008200 is off the grid, 1700010000.7 is stored as
  // 1700010000, 1700013599.9 becomes 1700013599 and is dropped, the second T0 is the duplicate,
  // and 1700013600 is stored. That makes 3 of 6.
  const Rows rows = {candle(T0),
                     candle(T0 + 1800),         // off the grid: skipped silently
                     candle(T0 + H + 0.7),      // truncated onto the grid
                     candle(T0 + 2 * H - 0.1),  // truncated off the grid
                     candle(T0),
                     candle(T0 + 2 * H)};  // a duplicate within the call
  int n = 0;
  const std::string out = stdout_of([&] { n = db.storeCandleData("ETH/BTC", rows, H, "exchange"); });
  EXPECT_EQ(n, 3);
  EXPECT_EQ(out,
            "- data record for ETH/BTC and 1700006400 already exists\n"
            "storeCandleData(): stored 3 unique of 6 candles for ETH/BTC\n");

  db.setdebug(0);
  EXPECT_EQ(db.storeCandleData("ETH/BTC", rows, H, "exchange"), 0) << "a second store inserts nothing";
  const Rows back = db.retrieveCandleData("ETH/BTC", T0, T0 + 3 * H, H);
  EXPECT_EQ(times(back), (std::vector<double>{T0, T0 + H, T0 + 2 * H}));
  EXPECT_EQ(back[1], (std::vector<double>{T0 + H, 1.0, 2.0, 0.5, 0.05, 10.0}));
}

// T0 is 19676 * 86400, so it lies on the daily grid as well as the hourly one. With a shared
// table, or a key without the pair, one of these inserts would count 0 as a duplicate.
TEST_F(CandleStore, EachCandleLengthHasItsOwnTableAndPairsAreApart) {
  EXPECT_EQ(db.storeCandleData("ETH/BTC", {candle(T0)}, H, "a"), 1);
  EXPECT_EQ(db.storeCandleData("ETH/BTC", {candle(T0)}, 86400.0, "a"), 1);
  EXPECT_EQ(db.storeCandleData("XRP/BTC", {candle(T0)}, H, "a"), 1);
  EXPECT_EQ(db.retrieveCandleData("ETH/BTC", T0, T0 + 1, 86400).size(), 1u);
  EXPECT_EQ(db.retrieveCandleData("ETH/BTC", T0, T0 + 1, 60).size(), 0u);
  EXPECT_EQ(db.retrieveCandleData("XRP/BTC", T0, T0 + 1, H).size(), 1u);
}

TEST_F(CandleStore, EmptyListCommitsNothingAndCountsZero) {
  db.setdebug(4);
  EXPECT_EQ(stdout_of([&] { EXPECT_EQ(db.storeCandleData("ETH/BTC", {}, H, "a"), 0); }),
            "storeCandleData(): stored 0 unique of 0 candles for ETH/BTC\n");
}

// An unsupported period goes unnoticed until a row needs its table. T0 + 60 leaves 60 when divided
// by 120 and is skipped, while T0 leaves 0 and brings the throw. A read throws whatever the store
// holds.
TEST_F(CandleStore, UnsupportedPeriodFailsAtTheFirstRowOnItsGrid) {
  EXPECT_EQ(db.storeCandleData("ETH/BTC", {}, 120, "a"), 0);
  EXPECT_EQ(db.storeCandleData("ETH/BTC", {candle(T0 + 60)}, 120, "a"), 0);
  EXPECT_THROW(db.storeCandleData("ETH/BTC", {candle(T0 + 60), candle(T0)}, 120, "a"), std::invalid_argument);
  EXPECT_THROW(db.storeCandleData("ETH/BTC", {candle(T0)}, 0, "a"), std::invalid_argument);
  EXPECT_THROW(db.retrieveCandleData("ETH/BTC", T0, T0 + H, 120), std::invalid_argument);
}

// The NaN time comes third, after two good rows, so the empty read shows that those two were
// rolled back and not merely that the bad row was refused.
TEST_F(CandleStore, AFailureHalfWayStoresNothingOfTheCall) {
  const Rows rows = {candle(T0), candle(T0 + H), {kNaN, 1, 1, 1, 1, 1}, candle(T0 + 2 * H)};
  EXPECT_THROW(db.storeCandleData("ETH/BTC", rows, H, "a"), std::invalid_argument);
  EXPECT_THROW(db.storeCandleData("ETH/BTC", {candle(T0), {}}, H, "a"), std::invalid_argument);
  EXPECT_TRUE(db.retrieveCandleData("ETH/BTC", 0, 2 * T0, H).empty());
  // The store is usable afterwards and nothing of the failed calls turns up later.
  EXPECT_EQ(db.storeCandleData("ETH/BTC", {candle(T0 + 3 * H)}, H, "a"), 1);
  EXPECT_EQ(times(db.retrieveCandleData("ETH/BTC", 0, 2 * T0, H)), (std::vector<double>{T0 + 3 * H}));
}

TEST_F(CandleStore, InvalidRowsAreReportedAndSkippedNotTakenForExisting) {
  db.setdebug(4);
  const Rows rows = {
      candle(T0, kNaN), {T0 + H, 1.0, 2.0}, {T0 + 2 * H, kNaN, 1, 1, 1, 1}, candle(T0 + 3 * H)};
  int n = 0;
  const std::string out = stdout_of([&] { n = db.storeCandleData("ETH/BTC", rows, H, "a"); });
  EXPECT_EQ(n, 1);
  // One block for each refused row, then the summary: a NaN close, a row of 3 values and a NaN
  // open leave 1 of 4.
  EXPECT_EQ(
      out,
      "\nERROR - couldn't insert candle data into table candles_1h\ncandledata: [1700006400.0, 1.0, 2.0, "
      "0.5, "
      "nan, 10.0]\na candle is refused (InvalidCandleRow)\nclose is not a number\n"
      "\nERROR - couldn't insert candle data into table candles_1h\ncandledata: [1700010000.0, 1.0, 2.0]\n"
      "a candle is refused (InvalidCandleRow)\na candle row needs 6 values, this one has 3\n"
      "\nERROR - couldn't insert candle data into table candles_1h\ncandledata: [1700013600.0, nan, 1.0, "
      "1.0, "
      "1.0, 1.0]\na candle is refused (InvalidCandleRow)\nopen is not a number\n"
      "storeCandleData(): stored 1 unique of 4 candles for ETH/BTC\n");
  EXPECT_EQ(times(db.retrieveCandleData("ETH/BTC", 0, 2 * T0, H)), (std::vector<double>{T0 + 3 * H}));
}

TEST_F(CandleStore, ARowThatSQLiteRefusesIsReportedAndTheOthersAreStored) {
  {
    db::Connection con(section.at("dbfile"), 100);
    // The smallest 64-bit integer has no positive counterpart, so abs() raises an overflow error
    // inside the trigger. It hits T0 + H = 1700010000 alone, and the rows on either side must
    // survive.
    con.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON candles_1h WHEN NEW.timestamp=1700010000 "
        "BEGIN SELECT abs(-9223372036854775808); END");
  }
  int n = 0;
  const std::string out = stdout_of([&] {
    n = db.storeCandleData("ETH/BTC", {candle(T0), candle(T0 + H), candle(T0 + 2 * H)}, H, "a");
  });
  EXPECT_EQ(n, 2);
  EXPECT_EQ(out,
            "\nERROR - couldn't insert candle data into table candles_1h\ncandledata: [1700010000.0, 1.0, "
            "2.0, 0.5, "
            "0.05, 10.0]\nthe store failed (DatabaseError)\ninteger overflow\n");
  EXPECT_EQ(times(db.retrieveCandleData("ETH/BTC", 0, 2 * T0, H)), (std::vector<double>{T0, T0 + 2 * H}));
}

// A store that another connection holds locked is no row's fault: the call
// fails whole (after the store's short wait), stores nothing and reports no
// row, and the same rows go in once the lock is gone. A store's own wait for
// a lock is what its constructor was given.
TEST_F(CandleStore, AStoreLockedByAnotherConnectionFailsTheWholeCall) {
  IniSection quick{{"dbfile", section.at("dbfile")}};
  QZDatabase waits_little(quick, testing::kOrderColumns, 10);
  const Rows rows = {candle(T0), candle(T0 + H)};
  {
    db::Connection other(section.at("dbfile"), 0);
    other.exec("BEGIN EXCLUSIVE");
    std::string out;
    try {
      out = stdout_of([&] { waits_little.storeCandleData("ETH/BTC", rows, H, "a"); });
      ADD_FAILURE() << "stored on a locked store: " << out;
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.code(), SQLITE_BUSY) << e.what();
      EXPECT_NE(std::string(e.what()).find("database is locked"), std::string::npos) << e.what();
    }
    EXPECT_EQ(out.find("couldn't insert"), std::string::npos) << out;
    other.exec("COMMIT");
  }
  // Both rows must count as new. Had the failed call left one behind, it would be a duplicate now
  // and the result would be below 2.
  EXPECT_EQ(waits_little.storeCandleData("ETH/BTC", rows, H, "a"), 2);
  EXPECT_EQ(times(db.retrieveCandleData("ETH/BTC", 0, 2 * T0, H)), (std::vector<double>{T0, T0 + H}));
}

TEST_F(CandleStore, ReadsAreHalfOpenWholeSecondsAndOldestFirst) {
  // Stored newest first: the read still comes back oldest first.
  ASSERT_EQ(db.storeCandleData("ETH/BTC", {candle(T0 + 2 * H), candle(T0 + H), candle(T0)}, H, "a"), 3);
  EXPECT_EQ(times(db.retrieveCandleData("ETH/BTC", T0, T0 + 2 * H, H)), (std::vector<double>{T0, T0 + H}));
  // Both bounds are truncated before comparing: T0 + 0.9 becomes T0, which is included, and T0 + H
  // + 0.5 becomes T0 + H, the excluded end.
  EXPECT_EQ(times(db.retrieveCandleData("ETH/BTC", T0 + 0.9, T0 + H + 0.5, H)), (std::vector<double>{T0}));
  EXPECT_TRUE(db.retrieveCandleData("ETH/BTC", T0, T0, H).empty());
  EXPECT_TRUE(db.retrieveCandleData("BTC/USDT", T0, T0 + 3 * H, H).empty());
}

TEST_F(CandleStore, ReadDebugLines) {
  db.setdebug(4);
  // 7200.5 seconds over 3600 give 2 whole candles. The ts_to line shows the bound as it was
  // passed, while the closing line shows it truncated.
  EXPECT_EQ(stdout_of([&] { db.retrieveCandleData("ETH/BTC", T0, T0 + 2 * H + 0.5, H); }),
            "retrieveCandleData():\n"
            "- pairname: ETH/BTC\n"
            "- ts_from:  1700006400\n"
            "- ts_to:    1700013600.5\n"
            "- period:   3600\n"
            "- theoretically 2 candles\n"
            "retrieveCandleData(): retrieved 0 candles for ETH/BTC from 1700006400 to 1700013600\n");
}

// SQLite reads a NULL as 0.0 when asked for a double, which would pass for a price. The read must
// fail instead and name the column, pair and time.
TEST_F(CandleStore, AStoredNullFailsTheReadWithAClearError) {
  {
    db::Connection con(section.at("dbfile"), 100);
    con.exec(
        "INSERT INTO candles_1h (pairname,timestamp,open,close,source) VALUES ('ETH/BTC', 1700006400, NULL, "
        "1, 'x')");
  }
  try {
    db.retrieveCandleData("ETH/BTC", T0, T0 + H, H);
    FAIL() << "no error";
  } catch (const DatabaseError& e) {
    EXPECT_STREQ(e.what(), "candles_1h: no value in column open for ETH/BTC at 1700006400");
  }
}

}  // namespace
}  // namespace qz
