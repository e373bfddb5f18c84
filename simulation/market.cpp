#include "simulation/market.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

namespace qz::simulation {

namespace {

constexpr std::int64_t kHour = 3600;
// Runs up to eight weeks long start where the seed says, whatever their
// length: the shrink's shorter runs meet the same market.
constexpr int kLongestRun = 8 * 7 * 24;

struct Row {
  std::int64_t time;
  RealCandle candle;
};

std::vector<Row> read_rows(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in)
    throw std::runtime_error("the simulation's market: no file of real candles " + file.string() +
                             " (the folder is QZ_SIM_CANDLES of CMake, or qzsimulate --candles)");
  std::vector<Row> rows;
  std::string line;
  for (int lineno = 1; std::getline(in, line); ++lineno) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (lineno == 1 || line.empty()) continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, ',');) f.push_back(cell);
    try {
      if (f.size() < 7) throw std::invalid_argument("too few fields");
      rows.push_back({std::stoll(f[0]),
                      {std::stod(f[1]), std::stod(f[2]), std::stod(f[3]), std::stod(f[4]), std::stod(f[6])}});
    } catch (const std::exception&) {
      throw std::runtime_error(file.string() + ":" + std::to_string(lineno) + ": not a candle");
    }
  }
  if (rows.empty()) throw std::runtime_error(file.string() + ": no candles");
  return rows;
}

}  // namespace

const RealMarket& RealMarket::load(const std::string& folder) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<RealMarket>> loaded;
  std::lock_guard lock(mutex);
  auto& kept = loaded[folder];
  if (kept) return *kept;
  auto m = std::make_unique<RealMarket>();
  std::map<std::string, std::vector<Row>> files;
  std::int64_t last = 0;
  m->first_time_ = INT64_MAX;
  for (const auto& [symbol, name] : kPairs) {
    std::vector<Row>& rows = files[symbol];
    rows = read_rows(std::filesystem::path(folder) / name);
    m->first_time_ = std::min(m->first_time_, rows.front().time);
    last = std::max(last, rows.back().time);
  }
  m->slots_ = static_cast<int>((last - m->first_time_) / kHour) + 1;
  for (const auto& [symbol, rows] : files) {
    Series& s = m->series_[symbol];
    s.candles.assign(static_cast<std::size_t>(m->slots_), RealCandle{});
    s.present.assign(static_cast<std::size_t>(m->slots_), false);
    for (const Row& r : rows) {
      if ((r.time - m->first_time_) % kHour != 0) continue;  // not on the hour: not an hourly candle
      const auto i = static_cast<std::size_t>((r.time - m->first_time_) / kHour);
      s.candles[i] = r.candle;
      s.present[i] = true;
    }
  }
  kept = std::move(m);
  return *kept;
}

int RealMarket::first_slot(unsigned seed, int hours, int history) const {
  if (hours < 0 || history < 0 || history + hours + 1 > slots_)
    throw std::invalid_argument("the simulation's market: " + std::to_string(hours) + " hours and " +
                                std::to_string(history) + " of history do not fit in the real candles' " +
                                std::to_string(slots_) + " hours");
  std::seed_seq seq{seed, 0x6d61726bu};  // "mark"
  std::mt19937 rng(seq);
  const int room = std::max(1, slots_ - 1 - kLongestRun - history);
  const int slot = history + static_cast<int>(rng() % static_cast<unsigned>(room));
  // A run too long for the room after its slot starts where it fits.
  return std::min(slot, slots_ - 1 - hours);
}

const RealCandle* RealMarket::candle(const std::string& symbol, int slot) const {
  const auto s = series_.find(symbol);
  if (s == series_.end() || slot < 0 || slot >= slots_ || !s->second.present[static_cast<std::size_t>(slot)])
    return nullptr;
  return &s->second.candles[static_cast<std::size_t>(slot)];
}

double RealMarket::close_at(const std::string& symbol, int slot) const {
  const auto s = series_.find(symbol);
  if (s == series_.end()) throw std::invalid_argument("the simulation's market has no " + symbol);
  for (int i = std::min(slot, slots_ - 1); i >= 0; --i)
    if (s->second.present[static_cast<std::size_t>(i)])
      return s->second.candles[static_cast<std::size_t>(i)].close;
  for (std::size_t i = 0; i < s->second.present.size(); ++i)
    if (s->second.present[i]) return s->second.candles[i].open;
  return 0.0;
}

}  // namespace qz::simulation
