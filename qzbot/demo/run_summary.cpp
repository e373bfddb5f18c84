#include "qzbot/demo/run_summary.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <utility>

#include "qzbot/orders/order_columns.h"
#include "qzdatabase/qzdatabase.h"
#include "qzdatabase/store_look.h"
#include "qzhelper/convert.h"
#include "qzhelper/localtime.h"
#include "qzhelper/ordered_map.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz::demo {

namespace {

constexpr std::uintmax_t kMaxRead = 64u << 20;
constexpr double kHour = 3600.0;

// The part of `file` from `from` on, at most kMaxRead bytes.
std::string appended(const std::filesystem::path& file, std::uintmax_t from) {
  // Sized by what the file holds past `from`, not by the bound.
  const std::uintmax_t size = RunFiles::size_of(file);
  if (size <= from) return "";
  std::ifstream in(file, std::ios::binary);
  if (!in) return "";
  in.seekg(static_cast<std::streamoff>(from));
  std::string out(static_cast<std::size_t>(std::min(size - from, kMaxRead)), '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

struct Row {
  double time = 0.0;
  double equity = 0.0;
};

// The equity file's data rows ("time,date,equity,..."), in file order.
std::vector<Row> equity_rows(const std::string& text) {
  std::vector<Row> rows;
  for (std::string line : split(text, "\n")) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> fields = split(line, ",");
    if (fields.size() < 3) continue;
    try {
      const Row row{to_float(fields[0]), to_float(fields[2])};
      // A time from 1970 to 9999, as the equity file writes it.
      if (row.time >= 0.0 && row.time < 253402300800.0 && std::isfinite(row.equity)) rows.push_back(row);
    } catch (const ConversionError&) {
      // the header, or a row torn by a crash
    }
  }
  return rows;
}

// BTC's price at `time`: the close of the stored hour before it.
std::optional<double> btc_price_at(QZDatabase& store, double time) {
  const QZDatabase::CandleList rows = store.retrieveCandleData("BTC/USDT", time - kHour, time, kHour);
  if (rows.empty() || rows.back().size() < 5) return std::nullopt;
  const double close = rows.back()[4];
  if (!std::isfinite(close) || close <= 0.0) return std::nullopt;
  return close;
}

std::string when(double time) { return format_localtime(time, "%Y-%m-%d %H:%M"); }

std::string change(double value, double base) {
  return pyfmt("{0:>+10.2f} USDT ({1:+.2f} %)", value - base, (value - base) * 100.0 / base);
}

}  // namespace

void TradeCount::count(LogLevel level, std::string_view message) {
  if (level != LogLevel::info) return;
  for (const auto& [word, tally] : {std::pair<std::string_view, int*>{"BOUGHT ", &buys_},
                                    std::pair<std::string_view, int*>{"SOLD ", &sales_}}) {
    if (!message.starts_with(word)) continue;
    const std::vector<std::string> rest = split(message.substr(word.size()), " ");
    if (rest.size() < 2) continue;
    ++*tally;
    per_pair_[strip_control(rest[1])] += 1;
  }
}

std::string TradeCount::line() const {
  if (buys_ + sales_ == 0) return "  trades: none";
  std::string text = pyfmt("  trades: {} ({} buy{}, {} sale{}):", buys_ + sales_, buys_,
                           buys_ == 1 ? "" : "s", sales_, sales_ == 1 ? "" : "s");
  std::string sep = " ";
  for (const auto& [pair, n] : per_pair_) {
    text += pyfmt("{}{} {}", sep, pair, n);
    sep = ", ";
  }
  return text;
}

TradeWatch::TradeWatch()
    : watch_([this](LogLevel level, std::string_view message) {
        std::lock_guard lock(mutex_);
        count_.count(level, message);
      }) {}

TradeCount TradeWatch::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::uintmax_t RunFiles::size_of(const std::filesystem::path& file) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  return ec ? 0 : size;
}

std::vector<std::string> summarize(const std::string& equity_part, const TradeCount& trades,
                                   const BtcPriceAt& btc_price_at, const RunFiles& files) {
  const std::string equity_name = files.equity.filename().string();
  const std::vector<Row> rows = equity_rows(equity_part);
  if (rows.size() < 2)
    return {pyfmt("The run wrote fewer than two rows to {}: nothing to compare.", equity_name)};
  const Row& first = rows.front();
  const Row& last = rows.back();
  std::vector<std::string> out = {
      pyfmt("The paper account from {} to {} ({}, {}, {}):", when(first.time), when(last.time), equity_name,
            files.log.filename().string(), files.store.filename().string()),
      pyfmt("  {0:<20s}{1:>9.2f} USDT", "start value", first.equity),
      pyfmt("  {0:<20s}{1:>9.2f} USDT{2:s}", "end value", last.equity,
            first.equity != 0.0 ? change(last.equity, first.equity) : std::string())};
  const std::optional<double> from = btc_price_at(first.time);
  const std::optional<double> to = from ? btc_price_at(last.time) : std::nullopt;
  if (from && to) {
    const double held = first.equity * (*to / *from);
    out.push_back(pyfmt("  {0:<20s}{1:>9.2f} USDT{2:s}", "holding BTC instead", held,
                        first.equity != 0.0 ? change(held, first.equity) : std::string()));
    out.push_back(pyfmt("  the bot against holding BTC: {0:+.2f} USDT", last.equity - held));
  } else {
    out.push_back(pyfmt("  holding BTC instead: no BTC/USDT candle in {} before {}",
                        files.store.filename().string(), when(from ? last.time : first.time)));
  }
  out.push_back(trades.line());
  return out;
}

std::vector<std::string> run_summary(const RunFiles& files, const TradeCount& trades) {
  std::unique_ptr<QZDatabase> store;
  std::string store_error;
  // A store the bot's start refused (damaged, or emptied) is left as it is:
  // opening it as the bot does would fold its log in or make its tables,
  // and the next start could no longer tell what became of it.
  const StoreLook look = look_at_store(files.store.string(), QZDatabase::kBusyTimeoutMs);
  if (!look.damage.empty()) {
    store_error = look.damage;
  } else if (look.looked && !look.has_tables) {
    store_error = "it holds no tables";
  } else {
    try {
      IniSection section{{"dbfile", files.store.string()}};
      store = std::make_unique<QZDatabase>(section, bot::order_columns());
    } catch (const std::exception& e) {
      store_error = e.what();
    }
  }
  const BtcPriceAt price_at = [&](double time) -> std::optional<double> {
    if (!store) return std::nullopt;
    try {
      return btc_price_at(*store, time);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  std::vector<std::string> out =
      summarize(appended(files.equity, files.equity_from), trades, price_at, files);
  if (!store_error.empty())
    out.push_back("  (the store could not be read: " + strip_control(store_error) + ")");
  if (store) store->db_close();
  return out;
}

}  // namespace qz::demo
