// The equity file as the start finds it: its last row against the store's
// last run. After a store is put back from a backup, the equity file may
// still hold the rows of the runs since the backup; the next rows would
// follow them (older ones, where the clock is the store's, as in the paper
// demo), and /history and a plot would read two histories in one. The start
// sets those rows aside into a file of their own beside it and names it
// (console, log, chat) before the bot appends to the file.
//
//   if (auto text = bot::set_aside_equity_after_store("equity.csv", look)) warn(*text);
#pragma once

#include <optional>
#include <string>

#include "qzdatabase/store_look.h"

namespace qz::bot {

// The candle time of the file's last whole row (its first field), none when
// the file has no row or cannot be read.
std::optional<double> last_equity_row_time(const std::string& equitycsv);

// When the file's last row lies more than a candle after the newest time the
// store knows (`look` of the store as the last run left it): every row after
// that time goes, in its order and under the file's header, into
// "<name>-after-<YYYY-mm-dd_HHMM><ext>" beside it (a name never used
// before; written through a temporary file, before the file itself is
// rewritten the same way without them), and the warning's text says what
// was found and where the rows went (or why they could not be set aside).
// None otherwise: nothing is touched.
std::optional<std::string> set_aside_equity_after_store(const std::string& equitycsv, const StoreLook& look);

}  // namespace qz::bot
