// The main loop's writes to the bot's store (the closed candles and the
// pairs' coin data) when the store may not take them for a while: another
// program holds its lock, or the disk is full. Trading never waits for the
// store: a write that fails is told once, the run goes on with what the bot
// holds in memory, and the candles it could not store are kept and written
// at the next run that can. Within one run the store is tried until its
// first failure only, so a locked store costs a run at most one busy wait.
//
//   bot::StoreWrites writes(db, 49);            // at most 49 rows a pair kept
//   writes.candles("ETH/BTC", rows, 3600, "binance");
//   writes.coindata(pair.getpairdata(), now);
//   std::optional<bot::Failure> f = writes.end_run();   // this run's failure, if any
//
// Each failure reaches the console and the log as the other steps' do
// (report_step_failure); the chat's word on it is the caller's.
//
// Candles of a pair kept beyond `keep_rows` (the oldest first) are dropped:
// the bot never reads them back, and a later start fetches what its store
// lacks from the exchange.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qzbot/start/failure.h"
#include "qzdatabase/qzdatabase.h"

namespace qz::bot {

class StoreWrites {
 public:
  StoreWrites(QZDatabase& db, std::size_t keep_rows) : db_(db), keep_rows_(keep_rows) {}

  // Stores the closed candles of a pair, together with those kept from
  // runs the store failed; keeps them all when the store fails now.
  void candles(const std::string& pairname, const QZDatabase::CandleList& rows, double period,
               const std::string& source);
  // The pair's coin data; after a failure of this run it is not tried (the
  // next run writes the newer data).
  void coindata(const QZDatabase::CoinData& data, double time_now);
  // A paper bot's account; like the coin data, not tried after a failure
  // of this run.
  void paper_account(const QZDatabase::PaperAccount& account);
  // Ends a run: kept candles are tried once more if the run has not failed
  // yet; returns the run's failure (none: the store took what it was given).
  std::optional<Failure> end_run();
  // Candle rows kept for a later run.
  std::size_t kept_rows() const;

 private:
  // Kept rows of a pair, by time, with their candle length and source.
  struct Kept {
    double period = 0.0;
    std::string source;
    std::map<std::int64_t, QZDatabase::CandleValues> rows;
  };
  // Writes what is kept; false (and the failure noted) when the store fails.
  bool flush();
  template <class Fn>
  bool attempt(Fn&& fn);

  QZDatabase& db_;
  std::size_t keep_rows_;
  // Pair and source -> rows not stored yet.
  std::map<std::pair<std::string, std::string>, Kept> kept_;
  std::optional<Failure> failure_;  // of this run
};

}  // namespace qz::bot
