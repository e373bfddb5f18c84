// A seeded simulation of the bot: the real QZBot in real mode on the
// simulated Binance or KuCoin and the simulated chat (LoopFixture), for
// weeks of hourly runs, with the plan of plan.h (the strategy's buys and
// sales, falls under the stop, the user's chat commands), faults of the
// kinds switched on drawn at every hour (fault_kinds.h), a market that
// takes resting orders, restarts and kills, and the trader's invariants
// (checker.h) checked after every run and at the end, after a few clean
// hours with every fault off.
//
//   qz::simulation::SimOptions o;  o.seed = 17;  o.venue = "kucoin";  o.hours = 336;
//   const qz::simulation::SimResult r = qz::simulation::simulate(o);
//   if (!r.ok()) std::cout << r.report();   // the violations and the command that runs the seed again
//
// The market is real: hourly candles of BTC/USDT, ETH/BTC and LTC/BTC from
// a slot of their span the seed picks (market.h), the books around each
// hour's close. The same seed, venue, hours and switches give the same plan,
// market and faults at the same simulated times (the bot's requests meet them over
// loopback sockets, so a timeout played may land on another request).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qzhelper/http.h"
#include "simulation/checker.h"
#include "simulation/fault_kinds.h"

namespace qz::simulation {

struct SimOptions {
  unsigned seed = 1;
  std::string venue = "binance";
  int hours = 168;
  FaultKinds faults = FaultKinds::standard();
  // The last hours run with every fault off and nothing planned: the
  // journal and the exchange must agree after them.
  int clean_hours = 8;
  // How the bot reaches the simulated exchange and chat. Null: the
  // deterministic world (LoopFixture::InProcess: every request answered on
  // the bot's thread, timeouts on the simulated clock, the chat polled in
  // steps), where one seed is one run. Given: that transport to the
  // exchange over loopback sockets (libcurl with a short timeout,
  // testsupport/exchange_faults.h), a chat polled by its own thread.
  std::function<std::shared_ptr<HttpClient>()> transport;
  // Where the bot's console output of every start goes (empty: nowhere).
  std::string output_file;
  // The folder of the real candles the market runs on (market.h; empty:
  // real_candles_folder()).
  std::string candles;
  // A test's planted fault: changes what the checker sees at every look,
  // knowing the faults played so far by kind's name.
  std::function<void(Look&, const std::map<std::string, int>&)> plant;
};

// The folder of real candles the build was configured with (CMake's
// QZ_SIM_CANDLES, ../shared/data/real beside the source tree by default).
std::string real_candles_folder();

struct SimResult {
  SimOptions options;
  std::vector<Violation> violations;
  // Faults played, by kind's name; what the project allows, counted.
  std::map<std::string, int> faults;
  std::map<std::string, int> allowed;
  int runs = 0;  // runs of the bot that were looked at
  int starts = 0;
  int orders = 0;  // orders the exchange holds at the end
  int commands = 0;
  double wall_seconds = 0.0;

  bool ok() const { return violations.empty(); }
  // The command that runs this seed again, as it ran.
  std::string command() const;
  // One line of figures: seed, venue, hours, runs, orders, faults by kind.
  std::string figures() const;
  // The violations, the figures and the command.
  std::string report() const;
};

SimResult simulate(const SimOptions& options);

}  // namespace qz::simulation
