#include "qzbot/demo/replay_market.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "qzcandlefile/candle_file.h"
#include "qzhelper/console.h"
#include "qzhelper/strings.h"

namespace qz::demo {

namespace {

constexpr std::int64_t kHour = 3600;
// Half the spread around the close, and the depth of each side in BTC.
constexpr double kHalfSpread = 0.0005;
constexpr double kDepthBtc = 50.0;

// The pair a candle file holds: "usdt_btc_1h.csv" is BTC/USDT,
// "btc_eth_1h.csv" ETH/BTC; any other name is none.
std::string pair_of_file(const std::string& file) {
  if (file == "usdt_btc_1h.csv") return "BTC/USDT";
  const std::string head = "btc_", tail = "_1h.csv";
  if (file.size() <= head.size() + tail.size() || file.rfind(head, 0) != 0 ||
      file.compare(file.size() - tail.size(), tail.size(), tail) != 0) {
    return "";
  }
  const std::string coin = file.substr(head.size(), file.size() - head.size() - tail.size());
  if (!std::all_of(coin.begin(), coin.end(),
                   [](char c) { return std::isalnum(static_cast<unsigned char>(c)); })) {
    return "";
  }
  return to_upper(coin) + "/BTC";
}

ReplayPair read_pair(const std::filesystem::path& file, const std::string& name) {
  const double lo = 0.0, hi = std::numeric_limits<double>::max();
  backtest::ConvertedCandles rows;
  {
    // The backtester's reader reports on the file's span; the demo wants
    // every candle, whatever span it covers. The backtester lower-cases the
    // whole path of its data files; the demo's folder may be anywhere.
    std::string reports;
    ScopedPrintCapture quiet(reports);
    const std::string text = backtest::read_candle_file(file.string());
    rows = backtest::qz_convertcandles(backtest::load_candle_text(text, file.string(), lo, hi).data, lo, hi);
  }
  ReplayPair p{name, {}};
  for (const auto& r : rows.data_btc) {
    const double t = r[0];
    if (std::fmod(t, kHour) != 0.0) {
      throw std::runtime_error("candle file " + file.string() + ": a candle off the hour grid");
    }
    if (!p.candles.empty() && t * 1000.0 <= p.candles.back()[0]) {
      throw std::runtime_error("candle file " + file.string() + ": candles not in time order");
    }
    p.candles.push_back({t * 1000.0, r[1], r[2], r[3], r[4], r[5]});
  }
  if (p.candles.empty()) throw std::runtime_error("candle file " + file.string() + " holds no candles");
  return p;
}

}  // namespace

ReplayMarket::ReplayMarket(sim::Exchange& exchange, const std::string& folder) : exchange_(exchange) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file() && !pair_of_file(entry.path().filename().string()).empty()) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) pairs_.push_back(read_pair(f, pair_of_file(f.filename().string())));
  if (std::none_of(pairs_.begin(), pairs_.end(), [](const ReplayPair& p) { return p.name == "BTC/USDT"; })) {
    throw std::runtime_error("candle folder " + folder + " has no usdt_btc_1h.csv (BTC/USDT)");
  }
  first_ = -std::numeric_limits<double>::infinity();
  last_ = std::numeric_limits<double>::infinity();
  for (const auto& p : pairs_) {
    first_ = std::max(first_, p.candles.front()[0] / 1000.0);
    last_ = std::min(last_, p.candles.back()[0] / 1000.0);
    const auto slash = p.name.find('/');
    const std::string base = p.name.substr(0, slash), quote = p.name.substr(slash + 1);
    if (quote == "USDT") {
      exchange_.add_market({base, quote, "0.01", "0.00001", "0.00001"});
    } else {
      exchange_.add_market({base, quote, "0.00000001", "0.01", "0.01"});
    }
  }
}

void ReplayMarket::publish(double now) {
  const auto hour = static_cast<std::int64_t>(std::floor(now / kHour)) * kHour;
  if (hour == published_hour_) return;
  published_hour_ = hour;
  const double hour_ms = static_cast<double>(hour) * 1000.0;
  for (const auto& p : pairs_) {
    // Candles up to the one in progress.
    const auto end = std::upper_bound(p.candles.begin(), p.candles.end(), hour_ms,
                                      [](double t, const Ohlcv& c) { return t < c[0]; });
    std::vector<Ohlcv> known(p.candles.begin(), end);
    if (known.empty()) {
      exchange_.set_candles(p.name, std::move(known));
      continue;
    }
    // The candle in progress as it stands at the start of its hour: hourly
    // data tells only its open, so it is flat there and has no volume yet.
    // Its final values are served once its hour is over.
    if (known.back()[0] == hour_ms) {
      const double open = known.back()[1];
      known.back() = {hour_ms, open, open, open, open, 0.0};
    }
    // The book stands around the newest price the bot may know.
    const double price = known.back()[4];
    exchange_.set_candles(p.name, std::move(known));
    const double depth = p.name == "BTC/USDT" ? kDepthBtc : kDepthBtc / price;
    exchange_.set_book(p.name, {{price * (1.0 + kHalfSpread), depth}},
                       {{price * (1.0 - kHalfSpread), depth}});
  }
}

void ReplayMarket::leave_out(const std::string& pair, double time) {
  for (auto& p : pairs_) {
    if (p.name != pair) continue;
    std::erase_if(p.candles, [&](const Ohlcv& c) { return c[0] == time * 1000.0; });
  }
  published_hour_ = -1;
}

}  // namespace qz::demo
