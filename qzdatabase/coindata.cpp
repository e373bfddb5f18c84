// Coin data: the latest value of every field of a pair, and its history.
#include <filesystem>

#include "qzdatabase/internal/sqlite.h"
#include "qzdatabase/qzdatabase.h"
#include "qzhelper/console.h"
#include "qzhelper/pyformat.h"

namespace qz {

// For each field the old row in coindata is deleted and a new one inserted, and the same row is
// appended to coindata_hist, all stamped with time_now. Fields absent from the map keep their
// rows. A missing pairname throws before anything is written.
void QZDatabase::storeCoinData(const CoinData& coindata, double time_now) {
  auto it = coindata.find("pairname");
  if (it == coindata.end()) throw std::invalid_argument("coin data without the key \"pairname\"");
  // The pair's name is also stored as a field of its own, so a map of 5 entries writes 5 rows to
  // each table.
  const Value& pairname = it->second;
  db::Connection& con = open_connection();

  // All fields in one transaction: a failure part-way restores every previous
  // value rather than leave a field deleted and not yet written again.
  db::in_transaction(con, [&] {
    db::Statement del(con, "DELETE FROM coindata WHERE pairname=? AND fieldname=?");
    db::Statement latest(
        con, "INSERT into coindata (pairname,timestamp, fieldname, fieldvalue) VALUES (?, ?, ?, ?)");
    db::Statement hist(
        con, "INSERT into coindata_hist (pairname, timestamp, fieldname, fieldvalue) VALUES (?, ?, ?, ?)");
    for (const auto& [fieldname, fieldvalue] : coindata) {
      // SQLite refuses to bind a statement that was stepped and not reset, so each round resets
      // first.
      del.reset();
      del.bind(1, pairname);
      del.bind(2, std::string_view(fieldname));
      del.step();
      for (db::Statement* insert : {&latest, &hist}) {
        insert->reset();
        insert->bind(1, pairname);
        insert->bind(2, time_now);
        insert->bind(3, std::string_view(fieldname));
        insert->bind(4, fieldvalue);
        insert->step();
      }
    }
  });

  if (dbg_module_ >= 4)
    print(pyfmt("storeCoinData(): stored {} entries for {} into db", coindata.size(), py_str(pairname)));
}

// Values come back as text whatever their type was: a stored 0.08 returns as "0.08". An unknown
// pair gives an empty map.
OrderedMap<std::string, Value> QZDatabase::retrieveCoinData(const std::string& pairname) {
  OrderedMap<std::string, Value> result;
  db::Statement st(open_connection(), "SELECT fieldname, fieldvalue FROM coindata WHERE pairname=?");
  st.bind(1, std::string_view(pairname));
  while (st.step()) {
    // column_text() returns an empty string for NULL too, so this check keeps None apart from a
    // stored empty text.
    Value v = st.column_is_null(1) ? Value() : Value(st.column_text(1));
    result[st.column_text(0)] = std::move(v);
  }
  if (dbg_module_ >= 4)
    print(pyfmt("retrieveCoinData(): retrieved {} entries for {} from db", result.size(), pairname));
  return result;
}

std::optional<double> QZDatabase::retrieveCoinDataTime(const std::string& pairname,
                                                       const std::string& fieldname) {
  db::Statement st(open_connection(), "SELECT timestamp FROM coindata WHERE pairname=? AND fieldname=?");
  st.bind(1, std::string_view(pairname));
  st.bind(2, std::string_view(fieldname));
  if (!st.step()) return std::nullopt;
  return st.column_double(0);
}

std::optional<double> QZDatabase::newestCoinDataTime(const std::string& dbfile) {
  std::error_code ec;
  // A failing file_size() returns the largest value, not 0, so the last test of ec catches it.
  if (!std::filesystem::is_regular_file(dbfile, ec) || std::filesystem::file_size(dbfile, ec) == 0 || ec)
    return std::nullopt;
  db::Connection con(dbfile, kBusyTimeoutMs, db::Connection::Mode::read_only);
  // Preparing a SELECT on a missing table throws, so the table is looked up first.
  db::Statement table(con, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='coindata'");
  if (!table.step()) return std::nullopt;
  db::Statement st(con, "SELECT max(timestamp) FROM coindata");
  // max() over no rows still yields one row, holding NULL.
  if (!st.step() || st.column_is_null(0)) return std::nullopt;
  return st.column_double(0);
}

}  // namespace qz
