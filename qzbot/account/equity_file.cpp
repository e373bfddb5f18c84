// The equity file: one row per valuation at the newest candle closes, appended
// to a CSV file that keeps the account's history across restarts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "qzbot/account/equity_file.h"

#include "qzbot/internal/account_text.h"
#include "qzbot/internal/file_claims.h"
#include "qzbot/qzbot.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/csv_table.h"
#include "qzhelper/localtime.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/replace_file.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

namespace fs = std::filesystem;

// The file's last `bytes` (all of it when shorter), read through a
// descriptor of its own: none when it cannot be read.
std::optional<std::string> file_tail(const std::string& path, off_t bytes) {
  const int rfd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (rfd < 0) return std::nullopt;
  struct stat st {};
  const off_t end = ::fstat(rfd, &st) == 0 ? st.st_size : 0;
  const off_t from = end > bytes ? end - bytes : 0;
  std::string text(static_cast<std::size_t>(end - from), '\0');
  const ssize_t got = text.empty() ? 0 : ::pread(rfd, text.data(), text.size(), from);
  ::close(rfd);
  if (got != static_cast<ssize_t>(text.size())) return std::nullopt;
  return text;
}

constexpr off_t kTail = 4096;

// The first field of the file's last whole row ("" when there is none in
// its last 4 KB): the candle time it was written for.
std::string last_row_field(const std::string& path) {
  std::optional<std::string> text = file_tail(path, kTail + 1);
  if (!text || text->empty() || text->back() != '\n') return "";
  const bool whole = text->size() <= static_cast<std::size_t>(kTail);  // the tail starts at the first row
  if (!whole) text->erase(0, 1);
  text->pop_back();
  if (!text->empty() && text->back() == '\r') text->pop_back();
  const std::size_t start = text->find_last_of('\n');
  if (start == std::string::npos && !whole) return "";
  const std::string line = text->substr(start == std::string::npos ? 0 : start + 1);
  return line.substr(0, line.find(','));
}

// An append-only file descriptor; every piece goes out with one write call
// (repeated only for a short write), so a row is never mixed with another.
class AppendFile {
 public:
  explicit AppendFile(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) fail("cannot open");
  }
  ~AppendFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  bool empty() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 && st.st_size == 0;
  }

  // True when the file holds text whose last line has no line end (a row
  // torn by a crash).
  bool torn() const {
    const std::optional<std::string> last = tail(1);
    return last && !last->empty() && last->back() != '\n';
  }

  std::string last_row_time() const { return last_row_field(path_); }

  void write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail("cannot write to");
      }
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  [[noreturn]] void fail(const char* what) const {
    throw std::system_error(errno, std::generic_category(),
                            std::string(what) + " the equity file '" + path_ + "'");
  }

  std::optional<std::string> tail(off_t bytes) const { return file_tail(path_, bytes); }

  std::string path_;
  int fd_ = -1;
};

}  // namespace

namespace bot {

std::optional<double> last_equity_row_time(const std::string& equitycsv) {
  const std::string field = last_row_field(equitycsv);
  if (field.empty() || field == "time") return std::nullopt;
  try {
    const double t = to_float(field, "time");
    if (std::isfinite(t)) return t;
  } catch (const ConversionError&) {
    // A row that is no row of the bot's: nothing to compare.
  }
  return std::nullopt;
}

namespace {

// The file's records, each with its line end (the last one may lack it): a
// line end inside a quoted field belongs to its record.
std::vector<std::string_view> csv_records(std::string_view text) {
  std::vector<std::string_view> out;
  bool quoted = false;
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == '\n' && !quoted) {
      out.push_back(text.substr(from, i + 1 - from));
      from = i + 1;
    }
  }
  if (from < text.size()) out.push_back(text.substr(from));
  return out;
}

// The candle time a record was written for, none for a header or a record
// that is no row of the bot's.
std::optional<double> record_time(std::string_view record) {
  try {
    const double t = to_float(std::string(record.substr(0, record.find_first_of(",\r\n"))), "time");
    if (std::isfinite(t)) return t;
  } catch (const ConversionError&) {
    // Not a row of the bot's: it stays where it is.
  }
  return std::nullopt;
}

std::string read_whole(const std::string& path) {
  // An equity file gains a row an hour; one far beyond years of rows is no
  // file of the bot's to rewrite.
  constexpr std::uintmax_t kLargest = 256u << 20;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) throw std::runtime_error("cannot read '" + path + "': " + ec.message());
  if (size > kLargest)
    throw std::runtime_error(pyfmt("'{}' has {} bytes, more than an equity file holds", path, size));
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (!in || in.gcount() != static_cast<std::streamsize>(text.size()))
    throw std::runtime_error("cannot read '" + path + "'");
  return text;
}

// "equity-after-2023-11-14_2213.csv" beside "equity.csv", for rows after that
// time; a name already taken is never written over ("...-2.csv", ...).
fs::path aside_name(const fs::path& file, double after) {
  const fs::path base =
      file.parent_path() / (file.stem().string() + "-after-" + format_localtime(after, "%Y-%m-%d_%H%M"));
  fs::path name = base;
  name += file.extension();
  for (int n = 2; fs::exists(name); ++n) {
    name = base;
    name += "-" + std::to_string(n) + file.extension().string();
  }
  return name;
}

}  // namespace

std::optional<std::string> set_aside_equity_after_store(const std::string& equitycsv, const StoreLook& look) {
  if (!look.last_time) return std::nullopt;
  const std::optional<double> last_row = last_equity_row_time(equitycsv);
  const double candle = look.candle_seconds > 0.0 ? look.candle_seconds : 3600.0;
  if (!last_row || *last_row <= *look.last_time + candle) return std::nullopt;
  const std::string format = "%Y-%m-%d %H:%M";
  const std::string store_time = format_localtime(*look.last_time, format);
  std::string text = pyfmt(
      "the equity file '{}' has rows up to {}, after the store's last run ({}): they are of runs the store "
      "does not know (a store put back from a backup, or one that refused writes until the bot ended)",
      strip_control(absolute_of(equitycsv).string()), format_localtime(*last_row, format), store_time);
  try {
    // Every row after the store's last run goes aside, in its order; the
    // rest (the header, rows of the store's runs, lines that are no rows)
    // stays. The rows aside are written whole before the file loses them.
    const std::string whole = read_whole(equitycsv);
    std::string kept;
    std::string later;
    std::string header = "time,date,equity,balance,coins,info\r\n";
    std::size_t moved = 0;
    bool first = true;
    for (const std::string_view record : csv_records(whole)) {
      const std::optional<double> t = record_time(record);
      if (first && starts_with(record, "time,")) header = std::string(record);
      first = false;
      if (!t || *t <= *look.last_time) {
        kept += record;
        continue;
      }
      later += record;
      if (!ends_with(record, "\n")) later += "\r\n";
      ++moved;
    }
    const fs::path aside = aside_name(fs::path(equitycsv), *look.last_time);
    replace_file(aside, header + later);
    replace_file(equitycsv, kept);
    text += pyfmt(
        ". Its {} row{} after {} {} set aside into '{}' (the file keeps the rows up to the store's last "
        "run, and the next rows follow them as one timeline; docs/going-live.md, section 9)",
        moved, moved == 1 ? "" : "s", store_time, moved == 1 ? "is" : "are",
        strip_control(absolute_of(aside.string()).string()));
  } catch (const std::exception& e) {
    text += pyfmt(
        "; setting them aside failed ({}), so the next rows follow them. After a restore, put back the "
        "equity file of the store's backup, keeping this one aside (docs/going-live.md, section 9)",
        strip_control(e.what()));
  }
  return text;
}

}  // namespace bot

std::string QZBot::logequity(const std::string& equitycsv, PairDict& pairsdict) {
  EquityValuation v = value_account(pairsdict);
  append_equity_row(equitycsv, v.row);
  return std::move(v.account_text);
}

// The account is valued before the file is touched: a file that cannot be
// written costs its row, never the valuation that trading goes on with.
QZBot::EquityValuation QZBot::value_account(PairDict& pairsdict) {
  auto now_text = [&] { return format_localtime(env_.clock->now(), "%Y%m%d_%H:%M:%S"); };
  if (bot::dbg_module >= 2) print(pyfmt("\nDBG  logequity: startup ({})", now_text()));
  if (bot::dbg_module >= 4) print("\nlogequity: adding next line to equity.csv:");

  double new_equity = balance_usdt;
  std::string s_coins;
  const double candlesecs = static_cast<double>(timetable->candleseconds);
  const double now = env_.clock->now();
  const double mytimestamp = now - std::fmod(now, candlesecs);

  int coin_pos = 0;
  for (auto it = pairsdict.begin(); it != pairsdict.end(); ++it) {
    const QZPair& pair = it->second;
    const std::string& pairname = it->first;
    const double amount_coin = pair.getamount();
    double price_usdt = pair.getlastprices().price_usdt;
    if (!(std::isfinite(price_usdt) && price_usdt > 0.0)) {
      // No usable close (no candle data, or the newest candle missing): the
      // reconciliation's price, else the pair is left out.
      auto t = cointicker.find(pairname);
      if (t != cointicker.end()) {
        price_usdt = t->second;
      } else {
        if (amount_coin > 0.0) print(pyfmt("logequity: no price for {}, left out", pairname));
        continue;
      }
    }
    if (bot::dbg_module >= 4 && amount_coin > 0.0) {
      print(pyfmt("  - having {} {} at {} = {} usdt", amount_coin, pairname, price_usdt,
                  price_usdt * amount_coin));
    }
    const double value = amount_coin * price_usdt;
    if (value > 1.0) {
      new_equity += value;
      s_coins += bot::coin_entry(pair.getcoinname(), value);
      ++coin_pos;
    }
  }
  equity = new_equity;
  if (s_coins.empty()) s_coins = "--- no coins ---";
  bot::report_account(balance_total, equity, balance_usdt, s_coins);

  EquityValuation v;
  v.row = {pyfmt("{}", mytimestamp),   format_localtime(mytimestamp, "%Y%m%d_%H:%M:%S"),
           pyfmt("{}", balance_total), pyfmt("{}", balance_usdt),
           std::to_string(coin_pos),   s_coins};
  v.account_text = pyfmt(
      "<b>whole account: ${0:.2f}\ncurrent usdt: ${1:.2f}\navailable coins: {2:s}\ndust or in orders: "
      "${3:.2f}</b>",
      balance_total, balance_usdt, s_coins, balance_total - equity);
  if (bot::dbg_module >= 2) print(pyfmt("DBG  logequity: finished ({})", now_text()));
  return v;
}

void QZBot::append_equity_row(const std::string& equitycsv, const std::vector<std::string>& row) {
  AppendFile file(equitycsv);
  std::string text;
  // A new file and an empty one (created by hand, or by a crash before the
  // first row) both get the header; a torn last row is ended first.
  if (file.empty()) {
    append_csv_row(text, {"time", "date", "equity", "balance", "coins", "info"});
  } else if (file.torn()) {
    text = "\r\n";
  } else if (!row.empty() && file.last_row_time() == row[0]) {
    // One row per candle: a start within the hour of the last row (a
    // restart) or a second run in one candle adds none.
    return;
  }
  append_csv_row(text, row);
  file.write(text);
}

}  // namespace qz
