#include "qzbot/start/store_check.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "qzbot/internal/file_claims.h"
#include "qzbot/internal/kept_orders.h"
#include "qzdatabase/store_look.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz::bot {

namespace {

namespace fs = std::filesystem;

std::string shown(const std::string& name) { return strip_control(absolute_of(name).string()); }

// A word as the shell reads it back unchanged, quoted as Python's
// shlex.quote quotes it: as it is when it holds only letters, digits and
// "@%+=:,./-_", else in single quotes (an inner one as '"'"').
std::string shell_word(const std::string& text) {
  if (text.empty()) return "''";
  const auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("@%+=:,./-_").find(c) != std::string_view::npos;
  };
  if (std::all_of(text.begin(), text.end(), plain)) return text;
  return "'" + replace_all(text, "'", "'\"'\"'") + "'";
}

// The rows of the equity file below its header (0 when it cannot be read).
std::int64_t equity_rows(const std::string& equitycsv) {
  std::ifstream in(equitycsv, std::ios::binary);
  std::int64_t lines = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (!strip(line).empty()) ++lines;
  }
  return lines > 1 ? lines - 1 : 0;
}

// Whether the log holds `marker`: read in pieces, so a log of any size is
// looked through in bounded memory.
bool log_holds(const std::string& botlog, const std::string& marker) {
  std::ifstream in(botlog, std::ios::binary);
  if (!in) return false;
  constexpr std::size_t kPiece = 1 << 20;
  std::string carried;
  std::string piece(kPiece, '\0');
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const std::string text = carried + piece.substr(0, static_cast<std::size_t>(in.gcount()));
    if (text.find(marker) != std::string::npos) return true;
    carried = text.substr(text.size() > marker.size() ? text.size() - marker.size() : 0);
  }
  return false;
}

}  // namespace

std::string restore_command(const std::string& store, const fs::path& program) {
  std::error_code ec;
  const fs::path script = program.parent_path() / "restore-store.sh";
  const std::string word = !program.empty() && fs::is_regular_file(script, ec)
                               ? shell_word(strip_control(script.string()))
                               : std::string("restore-store.sh");
  return word + " " + shell_word(store) + " BACKUP";
}

std::string restore_command(const std::string& store) {
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  return restore_command(store, ec ? fs::path() : program);
}

std::string restore_advice(const std::string& store) {
  return pyfmt(
      "Restore the store's last backup with restore-store.sh while the bot is stopped: {} "
      "(docs/going-live.md, section 9)",
      restore_command(store));
}

std::string kept_orders_file(const std::string& dbfile) { return KeptOrders::file_of(dbfile); }

std::vector<std::string> traces_of_a_bot(const BotFiles& files) {
  std::vector<std::string> out;
  if (const std::int64_t rows = equity_rows(files.equitycsv); rows > 0) {
    out.push_back(
        pyfmt("the equity file '{}' has {} row{}", shown(files.equitycsv), rows, rows == 1 ? "" : "s"));
  }
  const std::string unwritten = KeptOrders::file_of(files.dbfile);
  std::error_code ec;
  if (fs::exists(unwritten, ec))
    out.push_back(pyfmt("'{}' holds orders the store did not take", shown(unwritten)));
  if (log_holds(files.botlog, "starting main loop")) {
    out.push_back(pyfmt("the log '{}' names earlier runs", shown(files.botlog)));
  }
  return out;
}

StoreAtStart look_at_store_at_start(const BotFiles& files, int busy_timeout_ms) {
  StoreAtStart out;
  const StoreLook look = look_at_store(files.dbfile, busy_timeout_ms);
  const std::string store = shown(files.dbfile);
  if (!look.damage.empty()) {
    out.refusal = pyfmt(
        "\nError - the store '{}' is damaged ({}): the bot reads nothing from it and sends nothing. {}; the "
        "script moves the damaged store aside with its -wal and -shm files (a backup copied over it with cp "
        "is no restore)",
        store, look.damage, restore_advice(store));
    return out;
  }
  if (!look.looked || look.has_tables) return out;
  const std::vector<std::string> traces = traces_of_a_bot(files);
  if (traces.empty()) {
    out.is_new = true;
    return out;
  }
  out.refusal = pyfmt(
      "\nError - the store '{}' holds no tables, but a bot lived beside it ({}): it lost what it held "
      "(positions, orders, the paper account). {}; to begin anew on purpose, move the store and those "
      "files aside first",
      store, join(traces, "; "), restore_advice(store));
  return out;
}

}  // namespace qz::bot
