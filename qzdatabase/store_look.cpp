#include "qzdatabase/store_look.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "qzdatabase/internal/sqlite.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

// At most this many findings of the check are named: the first tell what
// is wrong, and a badly damaged file has thousands.
constexpr int kFindings = 3;

struct CandleTable {
  const char* name;
  double seconds;
};
constexpr CandleTable kCandleTables[] = {{"candles_1m", 60},    {"candles_5m", 300},  {"candles_15m", 900},
                                         {"candles_30m", 1800}, {"candles_1h", 3600}, {"candles_2h", 7200},
                                         {"candles_4h", 14400}, {"candles_1d", 86400}};

// The newest close of a candle and coin data the store holds.
void find_last_time(db::Connection& con, StoreLook& look) {
  std::vector<std::string> tables;
  {
    db::Statement st(con, "SELECT name FROM sqlite_master WHERE type='table'");
    while (st.step()) tables.push_back(st.column_text(0));
  }
  auto has = [&](const std::string& name) {
    return std::find(tables.begin(), tables.end(), name) != tables.end();
  };
  auto newest = [&](const std::string& table) -> std::optional<double> {
    db::Statement st(con, "SELECT max(timestamp) FROM " + table);
    if (!st.step() || st.column_is_null(0)) return std::nullopt;
    return st.column_double(0);
  };
  for (const CandleTable& t : kCandleTables) {
    if (!has(t.name)) continue;
    const std::optional<double> open = newest(t.name);
    if (open && (!look.last_time || *open + t.seconds > *look.last_time)) {
      look.last_time = *open + t.seconds;
      look.candle_seconds = t.seconds;
    }
  }
  if (has("coindata_hist")) {
    const std::optional<double> kept = newest("coindata_hist");
    if (kept && (!look.last_time || *kept > *look.last_time)) look.last_time = *kept;
  }
}

}  // namespace

bool store_damaged(const DatabaseError& e) { return e.code() == SQLITE_CORRUPT || e.code() == SQLITE_NOTADB; }

StoreLook look_at_store(const std::string& path, int busy_timeout_ms, bool check) {
  StoreLook look;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size == 0) {
    // No file, or the empty one a first start's lock made: nothing in it.
    look.looked = !ec || !std::filesystem::exists(path, ec);
    return look;
  }
  try {
    db::Connection con(path, busy_timeout_ms, db::Connection::Mode::read_only);
    {
      db::Statement st(con, "SELECT count(*) FROM sqlite_master WHERE type='table'");
      look.has_tables = st.step() && st.column_int(0) > 0;
    }
    look.looked = true;
    if (look.has_tables) find_last_time(con, look);
    if (!check) return look;
    // integrity_check, not quick_check: a page of an index that a foreign
    // log laid over a copied file no longer matches its table, which only
    // the full check sees (a year of hourly candles takes it well under a
    // second).
    db::Statement st(con, "PRAGMA integrity_check(" + std::to_string(kFindings) + ")");
    std::vector<std::string> findings;
    while (st.step()) findings.push_back(strip_control(st.column_text(0)));
    if (findings != std::vector<std::string>{"ok"}) look.damage = join(findings, "; ");
    look.looked = true;
  } catch (const DatabaseError& e) {
    if (!store_damaged(e)) return look;
    look.damage = e.what();
    look.looked = true;
  }
  return look;
}

}  // namespace qz
