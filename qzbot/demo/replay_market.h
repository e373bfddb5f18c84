// A replay exchange for the bot's paper demo: the backtester's hourly candle
// files of one folder ("usdt_btc_1h.csv", "btc_<coin>_1h.csv") served by a
// simulated exchange (qzsim) as the simulated clock moves on. At each new
// hour the exchange knows the closed candles and the one in progress as it
// stands at the start of its hour (flat at its open, no volume), and its order
// book and ticker stand around that open: the bot never sees a price before
// its time.
//
//   qz::sim::ManualClock clock(start);
//   qz::sim::Binance exchange(clock, "key", "secret");
//   qz::demo::ReplayMarket market(exchange, "data");   // adds the markets
//   market.publish(clock.now());                      // after every move of the clock
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qzexchange/client/types.h"
#include "qzsim/exchange.h"

namespace qz::demo {

struct ReplayPair {
  std::string name;            // "BTC/USDT", "ETH/BTC"
  std::vector<Ohlcv> candles;  // open time in ms, oldest first
};

class ReplayMarket {
 public:
  // Reads the folder's candle files (a file that does not read throws,
  // naming it) and adds a market for each; "BTC/USDT" is required.
  ReplayMarket(sim::Exchange& exchange, const std::string& folder);

  const std::vector<ReplayPair>& pairs() const { return pairs_; }
  // Open time (s) of the first and of the last candle that every pair has.
  double first_time() const { return first_; }
  double last_time() const { return last_; }

  // What the exchange knows at `now` (epoch s); does nothing within the hour
  // already published.
  void publish(double now);
  // The exchange lacks the pair's candle that opens at `time` (epoch s), as
  // real exchanges sometimes do; a later publish shows the gap.
  void leave_out(const std::string& pair, double time);

 private:
  sim::Exchange& exchange_;
  std::vector<ReplayPair> pairs_;
  double first_ = 0.0;
  double last_ = 0.0;
  std::int64_t published_hour_ = -1;
};

}  // namespace qz::demo
