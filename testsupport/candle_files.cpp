/*
 * Turns candle rows, read from CSV files or drawn as random walks, into an ordered map of pairs.
 * Both ways end in build(), which finds the time span that covers all the lists and lays every
 * pair out over it, so row r means the same hour in each pair. Each pair also takes the BTC
 * candles.
 */
#include "testsupport/candle_files.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace qz::testing {

namespace {

constexpr std::int64_t kHour = 3600;

// Rows time, open, high, low, close, volume of one candle file.
CandleList read_candle_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot open " + file.string());
  CandleList rows;
  std::string line;
  int lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    // getline leaves the '\r' of a CRLF file. It goes before the empty check, so a line with
    // nothing else on it counts as empty.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The first line is taken as the header and not parsed. Skipped lines still count in lineno,
    // so errors name the line as an editor shows it.
    if (lineno == 1 || line.empty()) continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, ',');) f.push_back(cell);
    if (f.size() < 7)
      throw std::runtime_error(file.string() + ":" + std::to_string(lineno) + ": too few fields");
    try {
      // Field 5 is passed over; the volume comes from field 6, which is why a line needs seven
      // fields.
      rows.push_back({std::stod(f[0]), std::stod(f[1]), std::stod(f[2]), std::stod(f[3]), std::stod(f[4]),
                      std::stod(f[6])});
    } catch (const std::exception&) {
      throw std::runtime_error(file.string() + ":" + std::to_string(lineno) + ": not a number");
    }
  }
  return rows;
}

std::string pair_name(const std::string& stem) {
  // "btc_eth_1h" -> "ETH/BTC"
  std::string coin = stem.substr(4, stem.size() - 7);
  // The unsigned char parameter matters: toupper on a negative char is undefined.
  std::transform(coin.begin(), coin.end(), coin.begin(), [](unsigned char c) { return std::toupper(c); });
  return coin + "/BTC";
}

CandlePairs build(const CandleList& btc, const std::vector<std::pair<std::string, CandleList>>& coins) {
  std::int64_t from = INT64_MAX, to = INT64_MIN;
  // `to` is the end of the last candle, not its start: candles at 0 and 3600 give from 0, to 7200
  // and so two rows. An empty list leaves the span alone.
  auto span = [&](const CandleList& rows) {
    for (const auto& r : rows) {
      from = std::min(from, static_cast<std::int64_t>(r[0]));
      to = std::max(to, static_cast<std::int64_t>(r[0]) + kHour);
    }
  };
  span(btc);
  for (const auto& c : coins) span(c.second);
  CandlePairs pairs;
  auto make = [&](const std::string& name, const CandleList& rows) {
    QZPair pair(name, (to - from) / kHour);
    // The price array must exist before candles are added to it.
    pair.createpricesarray(from, to, kHour);
    if (!rows.empty()) pair.addcandledata(rows);
    pair.addbtccandledata(btc);
    pairs.insert_or_assign(name, std::move(pair));
  };
  // Inserted first, since the map keeps insertion order and "BTC/USDT" has to lead.
  make("BTC/USDT", btc);
  for (const auto& [name, rows] : coins) make(name, rows);
  return pairs;
}

}  // namespace

std::optional<CandlePairs> load_candle_dir(const std::string& folder) {
  const std::filesystem::path dir(folder);
  if (!std::filesystem::exists(dir / "usdt_btc_1h.csv")) return std::nullopt;
  const CandleList btc = read_candle_file(dir / "usdt_btc_1h.csv");
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.starts_with("btc_") && n.ends_with("_1h.csv")) files.push_back(e.path());
  }
  // A directory is listed in no particular order; sorting gives the same pair order on every
  // machine.
  std::sort(files.begin(), files.end());
  std::vector<std::pair<std::string, CandleList>> coins;
  coins.reserve(files.size());
  for (const auto& f : files) coins.emplace_back(pair_name(f.stem().string()), read_candle_file(f));
  return build(btc, coins);
}

CandlePairs generated_pairs(int coins, std::int64_t hours) {
  // One generator with a fixed seed feeds all walks in turn. More coins leave the earlier pairs
  // unchanged, while other `hours` shift the draws of every pair after the first.
  std::mt19937_64 rng(42);
  std::normal_distribution<double> step(0.0, 0.01);
  std::uniform_real_distribution<double> vol(10.0, 1000.0);
  const std::int64_t start = 1'577'836'800;  // 2020-01-01 00:00 UTC
  auto walk = [&](double price) {
    CandleList rows;
    for (std::int64_t h = 0; h < hours; ++h) {
      // The price moves in a gap hour too, so the next candle shows two steps at once. Gaps fall
      // at hours 500, 1497, 2494 and so on, nine of them in 8760 hours.
      price *= std::exp(step(rng));
      // A maintenance gap now and then, at the same hours for every pair.
      if (h % 997 == 500) continue;
      rows.push_back({static_cast<double>(start + h * kHour), price, price, price, price, vol(rng)});
    }
    return rows;
  };
  const CandleList btc = walk(9000.0);
  std::vector<std::pair<std::string, CandleList>> list;
  for (int c = 1; c < coins; ++c) list.emplace_back("C" + std::to_string(c) + "/BTC", walk(0.01 * c));
  return build(btc, list);
}

}  // namespace qz::testing
