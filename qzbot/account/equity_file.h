// The equity file as the start finds it: its last row against the store's
// last run. After a store is put back from a backup, the equity file may
// still hold the rows of the runs since the backup; the next rows would
// follow them, and /history would read a mixed history. The start names
// such a file (console, log, chat) before the bot appends to it.
//
//   if (auto text = bot::equity_after_store("equity.csv", look)) warn(*text);
#pragma once

#include <optional>
#include <string>

#include "qzdatabase/store_look.h"

namespace qz::bot {

// The candle time of the file's last whole row (its first field), none when
// the file has no row or cannot be read.
std::optional<double> last_equity_row_time(const std::string& equitycsv);

// The warning's text when the file's last row lies more than a candle after
// the newest time the store knows (`look` of the store as the last run left
// it), none otherwise.
std::optional<std::string> equity_after_store(const std::string& equitycsv, const StoreLook& look);

}  // namespace qz::bot
