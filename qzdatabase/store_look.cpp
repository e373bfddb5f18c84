#include "qzdatabase/store_look.h"

#include <sqlite3.h>

#include <filesystem>
#include <vector>

#include "qzdatabase/internal/sqlite.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

// At most this many findings of the check are named: the first tell what
// is wrong, and a badly damaged file has thousands.
constexpr int kFindings = 3;

}  // namespace

bool store_damaged(const DatabaseError& e) { return e.code() == SQLITE_CORRUPT || e.code() == SQLITE_NOTADB; }

StoreLook look_at_store(const std::string& path, int busy_timeout_ms) {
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
