// The paths and error answers of each simulated exchange's wire format that
// the long runs of the main loop play their faults on, and the bot's
// transport with a short total timeout so that a delayed answer plays a
// timeout without a long real wait.
//
//   const qz::testing::FaultPaths& fp = qz::testing::fault_paths("kucoin");
//   lf.f.exchange.fail_next(fp.reads[0], fp.answers[1]);     // a read refused for the rate
//   lf.f.exchange.lose_answer_next(fp.order, fp.busy);       // an order taken, its answer lost
//   qz::testing::LoopFixture lf(changes, qz::testing::quick_transport(), nullptr, "kucoin");
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "qzhelper/http.h"
#include "qzsim/loopback_server.h"

namespace qz::testing {

// The bot's requests give up after this long (the timeouts the runs play).
constexpr std::chrono::milliseconds kQuickTimeout{100};

// libcurl with a total timeout of kQuickTimeout and no redirects.
std::shared_ptr<HttpClient> quick_transport();

struct FaultPaths {
  std::vector<std::string> reads;  // ticker, account, candles, book, orders
  std::string order;               // where orders are placed
  std::string account;
  // A server error, a refusal for the rate with its wait, a body cut short
  // (JSON that does not parse), a gateway's HTML page.
  std::vector<sim::LoopbackAnswer> answers;
  sim::LoopbackAnswer busy;  // a 503 in the exchange's own shape
};

// "binance" or "kucoin" (anything else: Binance's).
const FaultPaths& fault_paths(const std::string& venue);

}  // namespace qz::testing
