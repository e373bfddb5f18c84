#include "qzbot/demo/run_summary.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <utility>

#include "qzdatabase/qzdatabase.h"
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

// "trades: 3 (2 buys, 1 sale): BTC/USDT 1, ETH/BTC 2", from the paper fills'
// log lines ("... INFO: BOUGHT 0.5 ETH/BTC for price ...").
std::string trades(const std::string& log) {
  int buys = 0, sales = 0;
  OrderedMap<std::string, int> per_pair;
  for (const std::string& line : split(log, "\n")) {
    for (const auto& [word, count] : {std::pair<const char*, int*>{"  INFO: BOUGHT ", &buys},
                                      std::pair<const char*, int*>{"  INFO: SOLD ", &sales}}) {
      const auto at = line.find(word);
      if (at == std::string::npos) continue;
      const std::vector<std::string> rest = split(line.substr(at + std::string(word).size()), " ");
      if (rest.size() < 2) continue;
      ++*count;
      per_pair[strip_control(rest[1])] += 1;
    }
  }
  if (buys + sales == 0) return "  trades: none";
  std::string text = pyfmt("  trades: {} ({} buy{}, {} sale{}):", buys + sales, buys, buys == 1 ? "" : "s",
                           sales, sales == 1 ? "" : "s");
  std::string sep = " ";
  for (const auto& [pair, n] : per_pair) {
    text += pyfmt("{}{} {}", sep, pair, n);
    sep = ", ";
  }
  return text;
}

}  // namespace

std::uintmax_t RunFiles::size_of(const std::filesystem::path& file) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  return ec ? 0 : size;
}

std::vector<std::string> summarize(const std::string& equity_part, const std::string& log_part,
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
  out.push_back(trades(log_part));
  return out;
}

std::vector<std::string> run_summary(const RunFiles& files) {
  std::unique_ptr<QZDatabase> store;
  std::string store_error;
  try {
    IniSection section{{"dbfile", files.store.string()}};
    store = std::make_unique<QZDatabase>(section);
  } catch (const std::exception& e) {
    store_error = e.what();
  }
  const BtcPriceAt price_at = [&](double time) -> std::optional<double> {
    if (!store) return std::nullopt;
    try {
      return btc_price_at(*store, time);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  std::vector<std::string> out = summarize(appended(files.equity, files.equity_from),
                                           appended(files.log, files.log_from), price_at, files);
  if (!store_error.empty())
    out.push_back("  (the store could not be read: " + strip_control(store_error) + ")");
  if (store) store->db_close();
  return out;
}

}  // namespace qz::demo
