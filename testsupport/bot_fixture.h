// A complete bot set-up for tests: a temporary folder, a simulated clock moved
// by the sleeper, a simulated Binance (or KuCoin) with "BTC/USDT", ETH/BTC and
// LTC/BTC and their hourly candles, and a simulated Telegram on a clock of its own.
//   qz::testing::BotFixture f;                       // Binance
//   qz::testing::BotFixture k(BotFixture::kStart, "kucoin");
//   qz::testing::BotFixture s(BotFixture::kStart, "binance", &shared.value());  // time other processes share
//   std::string ini = f.ini_text({{"common", "trademode", "real"}});
//   qz::IniConfig config = qz::read_ini_string(ini);
//   qz::QZBot bot(config, "qzbot.ini", f.env());
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "qzbot/qzbot.h"
#include "qzexchange/client/types.h"
#include "qzsim/clock.h"
#include "qzsim/exchange.h"
#include "qzsim/telegram_server.h"
#include "testsupport/fakes.h"
#include "testsupport/tempdir.h"

namespace qz::testing {

// Hourly candles from `from` (epoch s) on, `n` of them, prices around `base`.
std::vector<Ohlcv> hourly_candles(std::int64_t from, int n, double base);

// The USDT close in the pair's matrix of the candle that starts at `time`;
// 0.0 when the matrix has no such row.
double usdt_close_at(const QZPair& pair, std::int64_t time);

struct BotFixture {
  static constexpr double kStart = 1'699'999'200.0 + 123.7;  // 123.7 s after an hour boundary
  static constexpr int kHistory = 72;                        // hours of candles the fake serves

  // `venue`: "binance" or "kucoin", the simulated exchange and the
  // configuration's `exchange`. `shared_time`: where the clock keeps its time
  // (set to `start` here), when other processes share it.
  explicit BotFixture(double start = kStart, std::string venue = "binance",
                      std::atomic<double>* shared_time = nullptr);

  TempDir dir;
  sim::ManualClock clock;
  RecordingSleeper sleeper{&clock};
  const std::string venue;

 private:
  std::unique_ptr<sim::Exchange> exchange_;

 public:
  sim::Exchange& exchange;
  // The chat service's clock: the bot's, unless a test puts it off.
  sim::OffsetClock chat_clock{clock};
  sim::TelegramServer telegram{sim::TelegramServer::kToken, &chat_clock};

  // How long the bot's store waits for a lock another connection holds.
  int store_busy_ms = BotEnvironment{}.store_busy_ms;

  // (section, key, value); the value "<none>" removes the key (the section when the key is empty).
  using Change = std::tuple<std::string, std::string, std::string>;
  std::string ini_text(const std::vector<Change>& changes = {}) const;
  BotEnvironment env();
  // The candles of the three pairs from the history's start up to and with
  // the one of the hour that begins at `hour` (epoch s): what the exchange
  // serves once that hour has begun; `shape` reshapes a pair's list (its
  // symbol, the candles) before the exchange gets it.
  void serve_candles_through(
      std::int64_t hour, const std::function<void(const std::string&, std::vector<Ohlcv>&)>& shape = nullptr);
  // Books deep enough for every order of the loop tests: "BTC/USDT" at
  // 29990/30010, ETH/BTC at 0.0499/0.0501, LTC/BTC at 0.001999/0.002001.
  void set_deep_books();

 private:
  std::int64_t first_hour_;  // the start of the hour the fixture starts in
};

}  // namespace qz::testing
