// QZDatabase: the bot's candle and coin-data store, one SQLite file.
//
//   qz::QZDatabase db(config.at("database"), order_columns);  // opens "dbfile", creates missing tables
//   db.setdebug(config.at("debug").at("debug_qzdatabase"));
//   int n = db.storeCandleData("ETH/BTC", rows, 3600, "exchange");
//   auto rows = db.retrieveCandleData("ETH/BTC", from, to, 3600);   // [from, to), oldest first
//   db.storeCoinData(pair.getpairdata(), clock.now());
//   db.db_close();
//
// Eight candle tables (candles_1m ... candles_1d), one per candle length, each
// with a unique index on (pairname, timestamp); coindata holds the latest value
// of every field of a pair, coindata_hist every value ever written; orders the
// bot's order journal in the columns the caller names (created when missing,
// completed when older, so an older store keeps working); paper_account a
// paper bot's account (written with each paper order in the order's
// transaction, and at each run). Each
// writing call runs in one transaction: it is committed whole, or rolled back
// whole when the call fails, so nothing is left half-written. SQL values are
// always bound, never pasted into the statement.
//
// Only one thread uses a store. Errors other than the per-row insert errors of
// storeCandleData reach the caller (DatabaseError for SQLite's own).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qzdatabase/dberror.h"
#include "qzhelper/debuglevel.h"
#include "qzhelper/known_settings.h"
#include "qzhelper/ordered_map.h"
#include "qzhelper/value.h"

namespace qz {

namespace db {
class Connection;
}

class QZDatabase {
 public:
  // A candle row by position: time (epoch seconds, a fraction allowed), open,
  // high, low, close, volume; later positions are ignored.
  using CandleValues = std::vector<double>;
  using CandleList = std::vector<CandleValues>;
  // Field name to value; must hold "pairname".
  using CoinData = OrderedMap<std::string, Value>;

  // One column of the table "orders", which keeps the caller's order
  // journal, one row per order (qzbot/orders/order_columns.h names the bot's).
  // Among them are those the store itself reads: the key "id", "clientid"
  // and "state" (no two rows carry one client id), and what the rows of an
  // older store are completed by: "filled", "booked", "not_found",
  // "ended_at", "report", "delivered", "delivered_at".
  struct OrderColumn {
    std::string name;
    // Its first word says what its cells are: INTEGER a whole number, REAL
    // a number, TEXT a text ("REAL NOT NULL", "INTEGER PRIMARY KEY").
    std::string type;
    // An SQL literal ("0", "'limit'"); "" for none: a column without one is
    // one of the first table, which an older store has. A column with one is
    // added to an older store's table that lacks it.
    std::string default_value;
  };
  using OrderCell = std::variant<std::int64_t, double, std::string>;
  // One cell per column, in the columns' order.
  using OrderRow = std::vector<OrderCell>;

  // `config` is the "database" section, kept by reference; its key "dbfile"
  // names the file, created when missing. Throws ConfigError without
  // "dbfile" and DatabaseError when the file cannot be opened or its tables
  // created. A statement that finds the file locked by another connection
  // waits for it up to `busy_timeout_ms`, then fails (DatabaseError,
  // SQLITE_BUSY). A store opened so keeps no order journal: the table
  // "orders" is neither created nor read.
  explicit QZDatabase(IniSection& config, int busy_timeout_ms = kBusyTimeoutMs);
  // The same store with the order journal: `order_columns` lay out the
  // table "orders" (new columns go last); std::invalid_argument for a
  // column of another type.
  QZDatabase(IniSection& config, std::vector<OrderColumn> order_columns,
             int busy_timeout_ms = kBusyTimeoutMs);
  // A few seconds: the bot's runs try the store again, they never wait long for it.
  static constexpr int kBusyTimeoutMs = 2000;
  // What SQLite said when a statement of this store found its file damaged
  // ("database disk image is malformed"), once it did, whichever caller's
  // failure it was; "" while none did. No wait mends it.
  std::string damage() const;
  // The keys of its section it reads.
  static constexpr KnownSetting kSettingKeys[] = {{.name = "dbfile", .needed = true}};
  ~QZDatabase();
  QZDatabase(const QZDatabase&) = delete;
  QZDatabase& operator=(const QZDatabase&) = delete;

  // The text of "debug_qzdatabase" (or an integer); debug lines appear from 4
  // on. Anything but a whole number throws ConversionError and keeps the level.
  void setdebug(const Value& debug);
  int getdebug() const { return dbg_module_; }

  // Why the store keeps no write-ahead log ("" when it does): the journal
  // mode it kept, and SQLite's words when the switch failed (another
  // program held the file at the open). Without the log a program that
  // reads the store holds the store's writes back while it reads.
  const std::string& not_wal() const { return not_wal_; }

  // Commits what is pending and closes the file; a second call throws.
  void db_close();
  bool is_open() const { return con_ != nullptr; }

  // Whether the file holds a table of exactly this name (letter case counts).
  bool doesTableExist(const std::string& tablename);

  // Stores the rows that lie on the grid of `period` (seconds: 60, 300, 900,
  // 1800, 3600, 7200, 14400 or 86400) and are not stored yet; returns how many
  // it inserted. Rows off the grid are skipped silently; rows that exist are
  // skipped (reported at debug level 4); a row that cannot be inserted (too
  // few values, a price that is not a number, a SQLite error of the row) is
  // reported and skipped. Throws, storing nothing of the call, for an
  // unsupported period (at the first row on its grid), a time stamp that is
  // no number, a store locked by another connection (SQLITE_BUSY, after the
  // busy wait), a failure that rolled the transaction back (a full disk), or
  // a failed commit.
  int storeCandleData(const std::string& pairname, const CandleList& candledata, double period,
                      const std::string& source);
  // Rows with from <= time < to (bounds truncated to whole seconds), oldest
  // first, as (time, open, high, low, close, volume). Throws for an
  // unsupported period or a stored NULL.
  CandleList retrieveCandleData(const std::string& pairname, double ts_from, double ts_to, double period);

  // Replaces the pair's latest value of every field in `coindata` and appends
  // each to the history, all stamped with `time_now` (epoch seconds with
  // their fraction: the caller's clock). Throws (changing nothing) without
  // "pairname" or when a statement fails.
  void storeCoinData(const CoinData& coindata, double time_now);
  // The pair's latest values: field name to text (None for a stored NULL).
  OrderedMap<std::string, Value> retrieveCoinData(const std::string& pairname);
  // When the pair's latest value of the field was stored (epoch seconds, as
  // given to storeCoinData); none when the field has no value stored.
  std::optional<double> retrieveCoinDataTime(const std::string& pairname, const std::string& fieldname);
  // When coin data was last stored in the store file `dbfile` (the newest
  // time given to storeCoinData; the bot stores some at every run), read
  // as any reader of the store reads it: no row changes, and no file is
  // made; none when there is no such file, it is empty or holds no coin
  // data. Throws DatabaseError for a file SQLite cannot read.
  static std::optional<double> newestCoinDataTime(const std::string& dbfile);

  // Writes one order, inserted or replacing the row of its key, in one
  // transaction. Throws, changing nothing, when another row holds its
  // client id, and std::invalid_argument for a row of another length than
  // the columns.
  void storeOrder(const OrderRow& order);
  // Removes the orders of these keys, in one transaction.
  void deleteOrders(const std::vector<std::int64_t>& keys);
  // The kept orders, in key order.
  std::vector<OrderRow> retrieveOrders();

  // A paper bot's account: its free USDT ("USDT") and what it holds of each
  // pair (the pair's name), in the order stored.
  using PaperAccount = std::vector<std::pair<std::string, double>>;
  // Replaces the kept paper account, in one transaction.
  void storePaperAccount(const PaperAccount& account);
  // A paper order and the paper account it leaves, as storeOrder and
  // storePaperAccount write them, in one transaction: both or neither.
  void storeOrderWithPaperAccount(const OrderRow& order, const PaperAccount& account);
  // The kept paper account; empty when none was kept.
  PaperAccount retrievePaperAccount();
  // A real run on a store a paper run left: the kept paper account goes
  // into a table of its own beside it ("paper_account_set_aside_<time>",
  // `time_now` in whole epoch seconds) and is emptied, in one transaction.
  void setPaperAccountAside(double time_now);

  // The candle table of a candle length, or nothing for an unsupported one.
  static std::optional<std::string> candle_table(double period);

 private:
  void db_open();
  // Keeps the store in write-ahead-log mode (switches an older one).
  void switch_to_wal();
  void checkForTables();
  void createTable_candles(const std::string& tablename);
  void createTable_coindata();
  void createTable_coindata_hist();
  // Throws std::invalid_argument for a column of the table "orders" of a type other than INTEGER, REAL or
  // TEXT.
  void check_order_columns() const;
  // Throws std::logic_error on a store opened without the order columns.
  void require_order_journal() const;
  void createTable_orders();
  // Adds the columns a table "orders" of an older store lacks (with what they
  // stand for in its rows) and moves rows that repeat a client id aside.
  void completeTable_orders();
  void createTable_paper_account();
  // The writes of storeOrder and storePaperAccount, inside a transaction the caller holds.
  void write_order(db::Connection& con, const OrderRow& order) const;
  static void write_paper_account(db::Connection& con, const PaperAccount& account);
  db::Connection& open_connection();

  DebugLevel dbg_module_;
  IniSection& config_;
  std::vector<OrderColumn> order_columns_;
  int busy_timeout_ms_;
  std::unique_ptr<db::Connection> con_;
  std::string dbfile_;
  std::string not_wal_;
};

}  // namespace qz
