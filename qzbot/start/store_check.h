// The store as the start finds it, looked at once under the store's lock,
// before anything reads it and before the chat or the exchange hear of the
// bot: a damaged store, and one that lost its tables while the bot's folder
// shows that a bot lived there, are refused; a store with no tables and no
// such trace is a new one.
//
//   bot::StoreAtStart s = bot::look_at_store_at_start({dbfile, equitycsv, botlog}, busy_ms);
//   if (s.refusal) refuse(*s.refusal);    // one text: what was found, and what to do
//   if (s.is_new) say_new_store();
//
// The traces of a bot that lived beside the store: an equity file with
// rows, the store's file of unwritten orders ("<store>.unwritten"), a log
// that names a run (its line "starting main loop", which only a start that
// read its store writes). Nothing is written or changed by the look.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qz::bot {

// The files of one bot, by their names in the configuration.
struct BotFiles {
  std::string dbfile;
  std::string equitycsv;
  std::string botlog;
};

struct StoreAtStart {
  bool is_new = false;
  // The refusal's text (starting with "\nError - "), when the start must end.
  std::optional<std::string> refusal;
};

StoreAtStart look_at_store_at_start(const BotFiles& files, int busy_timeout_ms);

// How to put a store's backup back: restore-store.sh, the bot stopped (one
// sentence, for the texts that refuse or stop on a store).
std::string restore_advice(const std::string& store);

// The command that puts a backup back over `store`, as the operator types
// it: the restore script beside the program that runs (an install puts
// bin/restore-store.sh beside bin/qzbot, a build a copy beside each of its
// programs; its bare name when none is there), the store's path, and the
// word BACKUP for the backup's path; quoted for the shell where needed.
//   "/opt/corvane/5b7e9d2/bin/restore-store.sh /home/trader/bot/candles.db BACKUP"
std::string restore_command(const std::string& store);
// The same for the program at `program`.
std::string restore_command(const std::string& store, const std::filesystem::path& program);

// The file beside the store that keeps the orders the store refused at a stop.
std::string kept_orders_file(const std::string& dbfile);

// What in the bot's folder shows that a bot lived there, one text per
// trace ("the equity file '/bot/equity.csv' has 340 rows"); empty for none.
std::vector<std::string> traces_of_a_bot(const BotFiles& files);

}  // namespace qz::bot
