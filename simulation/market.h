// The simulation's market: real hourly candles of BTC/USDT, ETH/BTC and
// LTC/BTC (the backtester's candle files, one folder), one slot per hour of
// their span, a halted hour (no candle in the files) kept as a hole. A seed
// picks where in the span the simulated hour 0 lies; the driver serves the
// candles of the slots from there on and sets the books around each hour's
// close.
//
//   const RealMarket& m = RealMarket::load("/path/to/data/real");   // throws, naming the folder
//   const int first = m.first_slot(seed, hours, 72);               // hour 0's slot
//   if (const RealCandle* c = m.candle("BTC/USDT", first + h)) ... ;
//   m.close_at("ETH/BTC", first + h);                               // the last close at or before
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qz::simulation {

struct RealCandle {
  double open = 0.0, high = 0.0, low = 0.0, close = 0.0, volume = 0.0;
};

class RealMarket {
 public:
  // The pairs served and the file of each.
  static constexpr std::array<std::pair<const char*, const char*>, 3> kPairs = {
      {{"BTC/USDT", "usdt_btc_1h.csv"}, {"ETH/BTC", "btc_eth_1h.csv"}, {"LTC/BTC", "btc_ltc_1h.csv"}}};

  // The market of `folder`, read once per process. Throws std::runtime_error
  // naming the folder and the file when a file is missing or does not read.
  static const RealMarket& load(const std::string& folder);

  // Hour 0's slot for a seed: `history` slots before it for the candles the
  // exchange serves at the start. It does not depend on `hours` as long as
  // the run fits in the span's first weeks after it, so a shorter run of a
  // seed meets the same market (a run too long for that starts earlier).
  // Throws std::invalid_argument when `hours` and `history` do not fit.
  int first_slot(unsigned seed, int hours, int history) const;

  int slots() const { return slots_; }
  std::int64_t first_time() const { return first_time_; }
  // The candle of `symbol` in `slot`; null for a halted hour (or out of the span).
  const RealCandle* candle(const std::string& symbol, int slot) const;
  // The close of the last candle at or before `slot` (the first candle's
  // open before the first).
  double close_at(const std::string& symbol, int slot) const;

 private:
  struct Series {
    std::vector<RealCandle> candles;
    std::vector<bool> present;
  };
  std::map<std::string, Series> series_;
  std::int64_t first_time_ = 0;
  int slots_ = 0;
};

}  // namespace qz::simulation
