/*
 * Checks that storing coin data replaces a field's latest value and adds to its history, and does
 * both or neither. Values are written with times from a clock moved by hand and read back through
 * the store, while row counts come from a separate connection, which sees committed data alone.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "qzdatabase/internal/sqlite.h"
#include "qzdatabase/orders_test_util.h"
#include "qzdatabase/qzdatabase.h"
#include "qzsim/clock.h"
#include "testsupport/capture.h"
#include "testsupport/tempdir.h"

namespace qz {
namespace {

using testing::stdout_of;

class CoinStore : public ::testing::Test {
 protected:
  testing::TempDir dir;
  IniSection section{{"dbfile", (dir.path() / "bot.db").string()}};
  QZDatabase db{section, testing::kOrderColumns};
  // A quarter is exact in binary, so stored times can be compared for equality in SQL and in C++,
  // also after whole seconds are added.
  sim::ManualClock clock{1700000000.25};

  // pairname counts as a field, which makes five rows a call. The empty sellinfo checks that an
  // empty text is kept.
  QZDatabase::CoinData pairdata(const std::string& pair, double ath) {
    return {{"pairname", pair}, {"ath", ath}, {"buyprice", 0.5}, {"buyinfo", "trend"}, {"sellinfo", ""}};
  }
  // sql must yield a row, as count(*) does, because the result of step() is not looked at.
  std::int64_t count(const std::string& sql) {
    db::Connection con(section.at("dbfile"), 100);
    db::Statement st(con, sql);
    st.step();
    return st.column_int(0);
  }
};

TEST_F(CoinStore, LatestValuesReplaceAndHistoryGrows) {
  db.setdebug(4);
  EXPECT_EQ(stdout_of([&] { db.storeCoinData(pairdata("ETH/BTC", 0.07), clock.now()); }),
            "storeCoinData(): stored 5 entries for ETH/BTC into db\n");
  clock.advance(3600);
  db.storeCoinData(pairdata("ETH/BTC", 0.08), clock.now());
  db.storeCoinData({{"pairname", "XRP/BTC"}, {"ath", 1e-05}}, clock.now());

  EXPECT_EQ(count("SELECT count(*) FROM coindata WHERE pairname='ETH/BTC'"), 5);
  // 1700000000.25 + 3600: all five rows carry the second time, so none of the first call is left
  // here, while the history holds 5 + 5.
  EXPECT_EQ(count("SELECT count(*) FROM coindata WHERE pairname='ETH/BTC' AND timestamp=1700003600.25"), 5);
  EXPECT_EQ(count("SELECT count(*) FROM coindata_hist WHERE pairname='ETH/BTC'"), 10);

  OrderedMap<std::string, Value> back;
  EXPECT_EQ(stdout_of([&] { back = db.retrieveCoinData("ETH/BTC"); }),
            "retrieveCoinData(): retrieved 5 entries for ETH/BTC from db\n");
  // Numbers come back as the texts SQLite made of them.
  EXPECT_EQ(back.at("pairname"), Value("ETH/BTC"));
  EXPECT_EQ(back.at("ath"), Value("0.08"));
  EXPECT_EQ(back.at("buyprice"), Value("0.5"));
  EXPECT_EQ(back.at("sellinfo"), Value(""));
  EXPECT_EQ(db.retrieveCoinData("XRP/BTC").at("ath"), Value("1.0e-05"));
  // When each field's latest value was stored, as the caller's clock gave it.
  EXPECT_EQ(db.retrieveCoinDataTime("ETH/BTC", "ath"), 1700003600.25);
  EXPECT_EQ(db.retrieveCoinDataTime("ETH/BTC", "buyinfo"), 1700003600.25);
  EXPECT_EQ(db.retrieveCoinDataTime("XRP/BTC", "buyinfo"), std::nullopt);
  EXPECT_EQ(db.retrieveCoinDataTime("NEO/BTC", "ath"), std::nullopt);
}

// When the store last took coin data, read from its file while the store
// is open and its newest writes still wait in its write-ahead log, which the
// read leaves as it is. No file (none is made), an empty one or one without
// coin data has no such time.
TEST_F(CoinStore, TheNewestCoinDataTimeIsReadFromTheFileWithoutChangingIt) {
  const std::string file = section.at("dbfile");
  EXPECT_EQ(QZDatabase::newestCoinDataTime(file), std::nullopt);
  db.storeCoinData(pairdata("ETH/BTC", 0.07), clock.now());
  clock.advance(3600);
  db.storeCoinData({{"pairname", "XRP/BTC"}, {"ath", 1e-05}}, clock.now());
  // Written last but stamped 60 seconds earlier, so the expected 1700003600.25 is that of the
  // XRP/BTC write: the greatest time counts, not the latest write.
  db.storeCoinData(pairdata("ETH/BTC", 0.08), clock.now() - 60.0);
  const auto wal = std::filesystem::path(file + "-wal");
  // Without a log on disk the comparison of sizes would show nothing, so the test stops here.
  ASSERT_TRUE(std::filesystem::exists(wal));
  const auto wal_size = std::filesystem::file_size(wal);
  EXPECT_EQ(QZDatabase::newestCoinDataTime(file), 1700003600.25);
  EXPECT_EQ(std::filesystem::file_size(wal), wal_size);
  EXPECT_EQ(QZDatabase::newestCoinDataTime((dir.path() / "none.db").string()), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "none.db"));
  EXPECT_EQ(QZDatabase::newestCoinDataTime(dir.write("empty.db", "").string()), std::nullopt);
  IniSection other{{"dbfile", (dir.path() / "other.db").string()}};
  QZDatabase{other}.db_close();
  EXPECT_EQ(QZDatabase::newestCoinDataTime(other.at("dbfile")), std::nullopt);
  // The text is not empty, so it passes the size check and SQLite itself refuses it. That error
  // reaches the caller instead of becoming nullopt.
  EXPECT_THROW(QZDatabase::newestCoinDataTime(dir.write("text.db", "no store at all").string()),
               DatabaseError);
}

// Deletion goes by pair and field name, so the second call replaces pairname and ath and leaves
// the other three alone.
TEST_F(CoinStore, FieldsMissingFromALaterCallKeepTheirRow) {
  db.storeCoinData(pairdata("ETH/BTC", 0.07), clock.now());
  db.storeCoinData({{"pairname", "ETH/BTC"}, {"ath", 0.09}}, clock.now());
  const auto back = db.retrieveCoinData("ETH/BTC");
  EXPECT_EQ(back.size(), 5u);
  EXPECT_EQ(back.at("ath"), Value("0.09"));
  EXPECT_EQ(back.at("buyinfo"), Value("trend"));
}

TEST_F(CoinStore, UnknownPairAndMissingPairname) {
  db.setdebug(4);
  EXPECT_EQ(stdout_of([&] { EXPECT_TRUE(db.retrieveCoinData("NEO/BTC").empty()); }),
            "retrieveCoinData(): retrieved 0 entries for NEO/BTC from db\n");
  EXPECT_THROW(db.storeCoinData({}, clock.now()), std::invalid_argument);
  EXPECT_THROW(db.storeCoinData({{"ath", 1.0}}, clock.now()), std::invalid_argument);
  EXPECT_EQ(count("SELECT count(*) FROM coindata_hist"), 0);
}

TEST_F(CoinStore, AWriteFailingPartWayLeavesThePreviousValuesWhole) {
  db.storeCoinData(pairdata("ETH/BTC", 0.07), clock.now());
  {
    // From outside, make the history refuse the third field's row.
    db::Connection con(section.at("dbfile"), 100);
    // ABORT undoes the refused insert but leaves the transaction open. By then pairname and ath
    // are written in both tables, so it takes the rollback in in_transaction() to bring 0.07 back.
    con.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON coindata_hist WHEN NEW.fieldname='buyprice' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  clock.advance(60);
  EXPECT_THROW(db.storeCoinData(pairdata("ETH/BTC", 0.09), clock.now()), DatabaseError);

  const auto back = db.retrieveCoinData("ETH/BTC");
  EXPECT_EQ(back.size(), 5u);
  EXPECT_EQ(back.at("ath"), Value("0.07"));
  EXPECT_EQ(back.at("buyprice"), Value("0.5"));
  EXPECT_EQ(count("SELECT count(*) FROM coindata_hist"), 5);
  // The next successful write does not carry anything of the failed one.
  db.storeCoinData({{"pairname", "XRP/BTC"}}, clock.now());
  // The failed call used this same time, 1700000000.25 + 60. The one row is the pairname of
  // XRP/BTC; leftovers would raise the count.
  EXPECT_EQ(count("SELECT count(*) FROM coindata WHERE timestamp=1700000060.25"), 1);
}

}  // namespace
}  // namespace qz
