#include "qzbacktest/optimizer/run_pool.h"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "qzbacktest/interrupt.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/cpu_share.h"
#include "qzhelper/pyformat.h"
#include "qzstrat_base/shared_fits.h"

namespace qz::driver_internal {

namespace {

struct Slot {
  backtest::ResultRecord result;
  std::string output;
  std::exception_ptr error;
  bool done = false;
};

struct WorkerObjects {
  TradeAbstractStrategy* strat;
  PairDict* pairs;
};

// A pool thread's memory comes from a malloc arena of its own, whose heap
// glibc grows page by page, each step an mprotect call that holds the
// process's memory map against every other thread's page faults: runs that
// build their tables afresh (the indicator records of MA3) spent more time
// in those calls than in their checks. Each new heap now starts with room
// for a run's tables; blocks up to 32 MB come from the arenas, not from a
// mapping of their own that is unmapped and faulted in again at every run;
// and memory freed at a run's end stays for the thread's next run. This
// reserves address space only: untouched pages cost no memory.
void prepare_allocator_for_pool() {
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr int kMB = 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, 32 * kMB);
    mallopt(M_TOP_PAD, 32 * kMB);
    mallopt(M_TRIM_THRESHOLD, 64 * kMB);
  });
}

// The strategy and pairs of each pool thread; thread 0 uses the program's own.
std::vector<WorkerObjects> worker_objects(DriverState& st, std::size_t n_threads) {
  while (st.workers.size() + 1 < n_threads) {
    DriverState::Worker w;
    w.strat = make_configured_strategy(st);
    w.pairs = st.dict_coinpairs;
    st.workers.push_back(std::move(w));
  }
  std::vector<WorkerObjects> objects{{st.strat.get(), &st.dict_coinpairs}};
  for (std::size_t k = 1; k < n_threads; ++k)
    objects.push_back({st.workers[k - 1].strat.get(), &st.workers[k - 1].pairs});
  return objects;
}

// The heap of a thread's malloc arena (glibc's HEAP_MAX_SIZE on 64 bits).
constexpr std::uint64_t kArenaBytes = std::uint64_t{64} << 20;

}  // namespace

std::size_t pool_bytes_per_set() { return sizeof(Slot); }

std::uint64_t pool_bytes_per_thread() {
  // A new thread's stack is the process's default (the soft stack limit,
  // 8 MB on most systems), taken from its address space and, under
  // `ulimit -d`, from its data.
  std::size_t stack = std::size_t{8} << 20;
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) == 0) {
    std::size_t size = 0;
    if (pthread_attr_getstacksize(&attr, &size) == 0 && size > 0) stack = size;
    pthread_attr_destroy(&attr);
  }
  return static_cast<std::uint64_t>(stack) + kArenaBytes;
}

std::uint64_t shared_fits_bytes(const DriverState& st) {
  const std::uint64_t usable = st.hooks.usable_memory.value_or(usable_memory_bytes());
  return std::min<std::uint64_t>(st.hooks.shared_fits_budget, usable / 8);
}

int configured_threads(const BacktestConfigValues& cfg) {
  const IniSection& test = cfg.section("test");
  auto it = test.find("threads");
  std::int64_t n = it == test.end() ? 0 : to_int(it->second, "threads");
  // The CPUs this process may use (its affinity, its control group's quota),
  // not the machine's: more workers than that only take turns.
  if (n <= 0) n = usable_cpus();
  if (n <= 0) n = 1;
  return static_cast<int>(std::min<std::int64_t>(n, 1024));
}

void release_run_objects(DriverState& st) {
  std::vector<std::thread> freeing;
  freeing.reserve(st.workers.size() + 1);
  // Objects whose thread cannot be started are freed here, as the lambda
  // holding them goes.
  auto free_apart = [&](auto objects) {
    try {
      freeing.emplace_back([held = std::move(objects)]() mutable { held = {}; });
    } catch (const std::system_error&) {
    }
  };
  if (st.strat) free_apart(std::move(st.strat));
  for (auto& w : st.workers) free_apart(std::move(w));
  st.workers.clear();
  for (auto& t : freeing) t.join();
}

void run_sets(DriverState& st, std::int64_t count, int threads, const RunOne& run, const RunDone& done) {
  if (count <= 0) return;
  const auto n_threads =
      static_cast<std::size_t>(std::max<std::int64_t>(1, std::min<std::int64_t>(threads, count)));
  // The sets of the interval search the same candles: what one set found,
  // the others take (shared_fits.h). Gone with the interval. A lone set
  // would only fill it: nobody would take what it kept.
  std::optional<SharedFits> shared;
  if (const std::uint64_t budget = shared_fits_bytes(st); count > 1 && budget > 0)
    shared.emplace(static_cast<std::size_t>(budget));
  SharedFits* const fits = shared ? &*shared : nullptr;
  if (n_threads == 1) {
    const SharedFitsScope bound(fits);
    for (std::int64_t i = 0; i < count; ++i) {
      backtest::throw_if_interrupted();
      done(i, run(i, *st.strat, st.dict_coinpairs));
    }
    return;
  }
  prepare_allocator_for_pool();
  const std::vector<WorkerObjects> objects = worker_objects(st, n_threads);

  std::vector<Slot> slots(static_cast<std::size_t>(count));
  std::mutex mutex;
  std::condition_variable ready;
  std::atomic<std::int64_t> next{0};
  std::atomic<bool> stop{false};
  // The runs begin once every thread has started: one that cannot start (a
  // memory or process limit) ends the interval before any run wrote a file.
  std::condition_variable begin;
  bool started = false;
  auto work = [&](std::size_t k) {
    const SharedFitsScope bound(fits);
    {
      std::unique_lock lock(mutex);
      begin.wait(lock, [&] { return started; });
    }
    for (;;) {
      if (stop.load()) return;
      const std::int64_t i = next.fetch_add(1);
      if (i >= count) return;
      Slot& slot = slots[static_cast<std::size_t>(i)];
      backtest::ResultRecord result;
      std::exception_ptr error;
      std::string output;
      {
        ScopedPrintCapture capture(output);
        try {
          // No new run once a stop signal came; the slot carries the stop.
          backtest::throw_if_interrupted();
          result = run(i, *objects[k].strat, *objects[k].pairs);
        } catch (...) {
          error = std::current_exception();
        }
      }
      {
        std::lock_guard lock(mutex);
        slot.result = std::move(result);
        slot.output = std::move(output);
        slot.error = error;
        slot.done = true;
      }
      ready.notify_all();
      if (error) return;
    }
  };
  std::vector<std::thread> pool;
  auto join_all = [&] {
    for (auto& t : pool)
      if (t.joinable()) t.join();
  };
  auto let_begin = [&] {
    {
      std::lock_guard lock(mutex);
      started = true;
    }
    begin.notify_all();
  };
  pool.reserve(n_threads);
  try {
    for (std::size_t k = 0; k < n_threads; ++k) pool.emplace_back(work, k);
  } catch (const std::system_error& e) {
    // The threads that did start end without a run, and are joined: a
    // joinable thread left behind would end the process.
    stop.store(true);
    let_begin();
    join_all();
    throw std::runtime_error(pyfmt(
        "cannot start thread {} of the {} threads of the runs: {} (set a lower 'threads' in [test], or allow "
        "the program more memory)",
        pool.size() + 1, n_threads, e.code().message()));
  }
  let_begin();
  try {
    for (std::int64_t i = 0; i < count; ++i) {
      Slot& slot = slots[static_cast<std::size_t>(i)];
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return slot.done; });
      }
      print_raw(slot.output);
      if (slot.error) std::rethrow_exception(slot.error);
      done(i, slot.result);
      // Handed on: a million slots that kept their results and lines held
      // gigabytes more than the sets by the interval's end. Only this thread
      // touches a slot once it is done.
      slot.result = backtest::ResultRecord();
      std::string().swap(slot.output);
    }
  } catch (...) {
    stop.store(true);
    join_all();
    throw;
  }
  join_all();
}

}  // namespace qz::driver_internal
