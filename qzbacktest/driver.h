// The qzbacktest program as a function: command line, configuration, candle
// preparation, strategy set-up, parameter sets, the test-interval loop and
// the final ranking. Returns the exit status instead of ending the process.
//
//   int status = qz::qzbacktest_main({"qzbacktest", "-c", "sample.ini"});
//
// Tests replace the parts that need candle files or a strategy with hooks:
//   qz::DriverHooks hooks;
//   hooks.engine = [](auto& strat, auto& paramset, auto& pairs, const auto& args) { ... };
//   qz::qzbacktest_main(args, hooks);
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qzbacktest/backtest_state.h"
#include "qzbacktest/run/engine.h"
#include "qzhelper/known_settings.h"
#include "qzstrat_base/strategy.h"

namespace qz {

struct DriverHooks {
  // One run of one parameter set (default: backtest::dobacktest over the
  // program's settings and price data).
  using Engine = std::function<backtest::ResultRecord(TradeAbstractStrategy& strat, StratConfig& paramset,
                                                      PairDict& pairs, const backtest::RunArgs& args)>;
  Engine engine;
  // The strategy object of a name (default: make_strategy).
  std::function<std::unique_ptr<TradeAbstractStrategy>(const std::string&)> strategy_factory;
  // The most memory the sets of one test interval may keep their shared
  // trend searches in (qzstrat_base/shared_fits.h); 0: every set searches for
  // itself. A year of hourly candles of nine pairs searched with the sample's
  // four pairs of bounds, short searches included, takes about 35 MB.
  static constexpr std::size_t kSharedFitsBudget = std::size_t{128} << 20;
  std::size_t shared_fits_budget = kSharedFitsBudget;
  // The memory the process may use, in bytes, against which the sets' plan is
  // checked (default: qzhelper/cpu_share.h's usable_memory_bytes()).
  std::optional<std::uint64_t> usable_memory;
};

// "quadreg", "ma3", "rebal" and "new" give their strategy objects; any other
// name throws std::runtime_error (the configuration check refuses it first).
std::unique_ptr<TradeAbstractStrategy> make_strategy(const std::string& strategy);

// Every setting the program reads in the sections of `strategy`'s run,
// `strat`'s own included; the strategy's section is the parameter grid. The
// program warns, once it has read its file, about every other key there and
// about yes/no switches that read as no (known_settings.h).
KnownSettings backtest_known_settings(const std::string& strategy, const TradeAbstractStrategy& strat);

// `args` holds the program's name first. Errors the program does not handle
// itself are reported on standard error; the status is then 1.
int qzbacktest_main(const std::vector<std::string>& args, const DriverHooks& hooks = {});

}  // namespace qz
