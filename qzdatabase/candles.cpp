// Candle rows: storeCandleData and retrieveCandleData.
#include <sqlite3.h>

#include <cmath>
#include <stdexcept>

#include "qzdatabase/internal/sqlite.h"
#include "qzdatabase/qzdatabase.h"
#include "qzhelper/console.h"
#include "qzhelper/failure_words.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

constexpr int kLevelDebug = 4;

// A row that must not be stored: too few values, or a price or volume that is
// not a number (SQLite would store NULL and every later read would fail).
class InvalidCandleRow : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Whole numbers without a fraction ("3600"), anything else as Python's
// float text ("3600.5").
std::string number_text(double v) {
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) {
    return std::to_string(static_cast<long long>(v));
  }
  return py_float_repr(v);
}

std::string row_text(const QZDatabase::CandleValues& row) {
  std::vector<std::string> items;
  items.reserve(row.size());
  for (double v : row) items.push_back(py_float_repr(v));
  return "[" + join(items, ", ") + "]";
}

// Truncation toward zero of a time stamp; a value that is no finite number
// in range is an error of the whole call.
std::int64_t whole_seconds(double t, const char* what) {
  if (!std::isfinite(t) || std::fabs(t) >= 9.2e18) {
    throw std::invalid_argument(pyfmt("{} is not a valid time stamp: {}", what, py_float_repr(t)));
  }
  return static_cast<std::int64_t>(std::trunc(t));
}

std::string unsupported_period(double period) {
  return pyfmt("unsupported candle length: {} seconds", number_text(period));
}

void check_insertable(const QZDatabase::CandleValues& row) {
  if (row.size() < 6) {
    throw InvalidCandleRow(pyfmt("a candle row needs 6 values, this one has {}", row.size()));
  }
  static constexpr const char* kNames[] = {"open", "high", "low", "close", "volume"};
  for (std::size_t i = 1; i <= 5; ++i) {
    if (std::isnan(row[i])) throw InvalidCandleRow(pyfmt("{} is not a number", kNames[i - 1]));
  }
}

void report_insert_error(const std::string& tablename, const QZDatabase::CandleValues& row,
                         const std::string& kind, const std::string& message) {
  print(
      pyfmt("\nERROR - couldn't insert candle data into table {}\ncandledata: {}", tablename, row_text(row)));
  print(failure_heading(kind));
  print(message);
  auto log = logger("qzdatabase");
  log->error(pyfmt("couldn't insert candle data into table {}: {}", tablename, message));
  log->error(kind);
}

}  // namespace

int QZDatabase::storeCandleData(const std::string& pairname, const CandleList& candledata, double period,
                                const std::string& source) {
  const std::optional<std::string> tablename = candle_table(period);
  db::Connection& con = open_connection();
  int no_inserted = 0;

  db::in_transaction(con, [&] {
    // Prepared once for the call, on the first row that needs them.
    std::optional<db::Statement> count, insert;
    for (const CandleValues& row : candledata) {
      if (row.empty()) throw std::invalid_argument("a candle row without a time stamp");
      const std::int64_t ts_now = whole_seconds(row[0], "candle time");
      if (period == 0) throw std::invalid_argument(unsupported_period(period));
      if (std::fmod(static_cast<double>(ts_now), period) != 0) continue;
      if (!tablename) throw std::invalid_argument(unsupported_period(period));

      try {
        if (!count) {
          count.emplace(con, pyfmt("SELECT count(*) FROM {} WHERE pairname=? AND timestamp=?", *tablename));
          insert.emplace(con, pyfmt("INSERT INTO {} (pairname,timestamp,open,high,low,close,volume,source) "
                                    "VALUES (?,?,?,?,?,?,?,?)",
                                    *tablename));
        }
        count->reset();
        count->bind(1, std::string_view(pairname));
        count->bind(2, ts_now);
        const bool exists = count->step() && count->column_int(0) != 0;
        if (exists) {
          if (dbg_module_ >= kLevelDebug)
            print(pyfmt("- data record for {} and {} already exists", pairname, ts_now));
          continue;
        }
        check_insertable(row);
        insert->reset();
        insert->bind(1, std::string_view(pairname));
        insert->bind(2, ts_now);
        for (int i = 1; i <= 5; ++i) insert->bind(i + 2, row[static_cast<std::size_t>(i)]);
        insert->bind(8, std::string_view(source));
        insert->step();
        ++no_inserted;
      } catch (const DatabaseError& e) {
        // A store that another connection holds locked is no fault of the
        // row: the call fails whole (rolled back) and may be made again.
        if (e.code() == SQLITE_BUSY || e.code() == SQLITE_LOCKED) throw;
        if (e.code() == SQLITE_CONSTRAINT) {
          if (dbg_module_ >= kLevelDebug)
            print(pyfmt("- data record for {} and {} already exists", pairname, ts_now));
        } else {
          report_insert_error(*tablename, row, "DatabaseError", e.what());
        }
        // Some errors (a full disk, an I/O error) make SQLite roll back the
        // whole transaction: the rows counted so far are gone, so the call
        // fails rather than report them as stored.
        if (!con.in_transaction()) {
          throw DatabaseError(pyfmt("storing candles for {} was rolled back: {}", pairname, e.what()),
                              e.code(), e.extended_code());
        }
      } catch (const InvalidCandleRow& e) {
        report_insert_error(*tablename, row, "InvalidCandleRow", e.what());
      }
    }
  });

  if (dbg_module_ >= kLevelDebug) {
    print(pyfmt("storeCandleData(): stored {} unique of {} candles for {}", no_inserted, candledata.size(),
                pairname));
  }
  return no_inserted;
}

QZDatabase::CandleList QZDatabase::retrieveCandleData(const std::string& pairname, double ts_from,
                                                      double ts_to, double period) {
  CandleList result;
  const std::optional<std::string> tablename = candle_table(period);
  const bool debug = dbg_module_ >= kLevelDebug;
  if (debug) {
    print("retrieveCandleData():");
    print(pyfmt("- pairname: {}", pairname));
    print(pyfmt("- ts_from:  {}", number_text(ts_from)));
    print(pyfmt("- ts_to:    {}", number_text(ts_to)));
    print(pyfmt("- period:   {}", number_text(period)));
    if (period != 0)
      print(pyfmt("- theoretically {} candles", number_text(std::trunc((ts_to - ts_from) / period))));
  }
  if (!tablename) throw std::invalid_argument(unsupported_period(period));
  const std::int64_t from = whole_seconds(ts_from, "ts_from");
  const std::int64_t to = whole_seconds(ts_to, "ts_to");

  // Callers take the last row as the newest candle: the order is stated, not
  // left to the index that happens to serve the query.
  db::Statement st(open_connection(),
                   pyfmt("SELECT timestamp, open, high, low, close, volume, source FROM {} "
                         "WHERE pairname=? AND timestamp>=? AND timestamp<? ORDER BY timestamp",
                         *tablename));
  st.bind(1, std::string_view(pairname));
  st.bind(2, from);
  st.bind(3, to);
  static constexpr const char* kColumns[] = {"timestamp", "open", "high", "low", "close", "volume"};
  while (st.step()) {
    CandleValues row(6);
    for (int col = 0; col < 6; ++col) {
      if (st.column_is_null(col)) {
        throw DatabaseError(pyfmt("{}: no value in column {} for {} at {}", *tablename, kColumns[col],
                                  pairname, st.column_int(0)),
                            SQLITE_MISMATCH, SQLITE_MISMATCH);
      }
      row[static_cast<std::size_t>(col)] = st.column_double(col);
    }
    result.push_back(std::move(row));
  }

  if (debug) {
    print(pyfmt("retrieveCandleData(): retrieved {} candles for {} from {} to {}", result.size(), pairname,
                from, to));
  }
  return result;
}

}  // namespace qz
