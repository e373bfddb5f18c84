// A store file looked at before anything reads or writes it: whether it
// holds tables at all, and whether SQLite's own check finds it damaged. The
// file is opened read-only: nothing is written, a write-ahead log beside it
// is read as SQLite would read it and left where it is.
//
//   qz::StoreLook look = qz::look_at_store("candles.db", 5000);
//   if (!look.damage.empty()) ...   // SQLite's words on what is damaged
//   else if (look.looked && !look.has_tables) ...   // empty: new, or emptied
//
// A failure of SQLite that says the file is damaged ("database disk image
// is malformed", "file is not a database") is told by store_damaged: no
// wait and no retry mends it.
#pragma once

#include <optional>
#include <string>

#include "qzdatabase/dberror.h"

namespace qz {

struct StoreLook {
  // False when the file could not be read at all (no rights, held by a
  // writer longer than the wait): the open says why.
  bool looked = false;
  // A table of any kind (none in a missing or empty file).
  bool has_tables = false;
  // What the check found damaged, in SQLite's words; "" for a sound file.
  std::string damage;
  // The newest time the store knows (epoch seconds): the close of its
  // newest candle and its newest coin data, whichever is later; none for a
  // store without either. `candle_seconds` is the length of the candles of
  // the newest close (0 without candles).
  std::optional<double> last_time;
  double candle_seconds = 0.0;
};

// `check`: SQLite's integrity check too (else only whether it holds tables).
StoreLook look_at_store(const std::string& path, int busy_timeout_ms, bool check = true);

bool store_damaged(const DatabaseError& e);

}  // namespace qz
