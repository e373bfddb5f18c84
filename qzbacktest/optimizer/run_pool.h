// Runs the parameter sets of one test interval on a pool of threads. Each
// thread has its own strategy object and pair objects over the shared,
// read-only price data; every run's console lines are collected and handed
// on in set order, so everything the program shows and writes is what one
// thread in set order gives.
//
//   run_sets(st, count, [&](std::int64_t i, TradeAbstractStrategy& strat, PairDict& pairs) {
//     return engine(strat, opt.getparamset(i), pairs, args_for(i)); },
//            [&](std::int64_t i, const backtest::ResultRecord& r) { opt.fillresult(...); });
//
// A run that fails ends the interval: the lines of the runs before it and its
// own are shown, the other threads stop after their current run, and the
// error is passed on. After a stop signal (interrupt.h) no run starts; the
// runs in progress stop at their next candle, and Interrupted is passed on.
#pragma once

#include <cstdint>
#include <functional>

#include "qzbacktest/driver_state.h"

namespace qz::driver_internal {

using RunOne =
    std::function<backtest::ResultRecord(std::int64_t i, TradeAbstractStrategy& strat, PairDict& pairs)>;
using RunDone = std::function<void(std::int64_t i, const backtest::ResultRecord& result)>;

// Threads to use: [test] threads when given and above 0, else the CPUs the
// process may use (usable_cpus).
int configured_threads(const BacktestConfigValues& cfg);
inline constexpr KnownSetting kThreadsKeys[] = {{"threads"}};

// `done` is called on the calling thread, in set order, right after the
// run's lines are shown.
void run_sets(DriverState& st, std::int64_t count, int threads, const RunOne& run, const RunDone& done);

// For the memory plan: what the pool keeps for each set of an interval
// while it runs (its slot: a run's result and console lines are freed once
// they are handed on), and what each of its threads takes beside the sets:
// its stack and the malloc arena of its own, which the pool lets grow in
// steps of 32 MB within heaps of 64 MB (prepare_allocator_for_pool).
std::size_t pool_bytes_per_set();
std::uint64_t pool_bytes_per_thread();
// The memory the sets of an interval may keep of their shared trend
// searches (shared_fits.h): the configured budget, at most an eighth of the
// memory this process may use (what they keep saves time only: the results
// are the same to the bit with less).
std::uint64_t shared_fits_bytes(const DriverState& st);

// Frees the program's strategy and the pool threads' strategies and pairs
// once every run is done, each on a thread of its own: their per-candle
// tables hold hundreds of thousands of blocks, which freed one strategy
// after the other on one thread took as long as a run.
void release_run_objects(DriverState& st);

}  // namespace qz::driver_internal
