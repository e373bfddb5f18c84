// Trend searches (and the stop-loss check's parabola through BTC's newest
// closes) shared between the parameter sets of one backtest run.
//
// A search's result depends only on the pair's candles and the search's
// bounds and rules, not on what a set traded: sets of a grid that search the
// same pair at the same candle with the same bounds would fit the same
// windows again and again. While a SharedFits store is bound to the thread
// (SharedFitsScope), the searches below take a result another set already
// computed, or compute it and leave it for the others; without a binding
// (the bot, the strategies' own tests) they are the plain searches. The
// store is bound to the thread, not passed: the searches are reached through
// each strategy's own search functions and range passes, whose signatures the
// bot uses as well.
//
//   qz::SharedFits fits(64 << 20);              // one per run: same prices, same interval
//   { qz::SharedFitsScope bound(&fits);  ... run a set on this thread ... }
//
//   // in a strategy's search, in place of quad_window_search:
//   return qz::shared_quad_window_search(pair, coincache, len_min, len_max, rules);
//
// A result is shared only when the search has no trend-cache map (caching
// off): with one, the set's own map must see every look-up and entry, so the
// search runs as it always did. A shared result counts into the rules'
// counters what the search counted when it was computed, so the counters read
// the same with and without sharing.
//
// A key names everything the result depends on: the pair, the time of its
// newest candle and the number of rows its window holds (in a run, these fix
// every price the search can read), the search (quadratic or straight-line)
// with its rules, and the bounds as passed. Pairs of one store must come from
// one price table: a store serves one run of one interval.
//
// Results are kept by candle time: a set's searches at one candle read one
// small table, which stays in the cache while the set is at that candle.
// The memory is bounded by the budget given at construction: once it is
// spent, results are still computed but no longer kept. Sets walk the candles
// from the first to the last, one set after another on each thread; an LRU
// smaller than a set's walk would drop each result just before the next set
// asks for it, while entries kept from the first candles on keep serving every
// later set. Nothing is dropped before the store goes: a candle is passed by
// every set only when the last set started on it, near the end of the run.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "qzpairs/qzpair.h"
#include "qzstrat_base/cache_counters.h"
#include "qzstrat_base/linear_search.h"
#include "qzstrat_base/quad_search.h"
#include "qzstrat_base/strategy_types.h"

namespace qz {

class SharedFits {
 public:
  // Where a search stands, beside its candle's time: its kind, rules, pair
  // and window rows, and its bounds. Keys and results are left uninitialised
  // where a block of them is made: an entry is written whole before it is
  // published.
  struct Key {
    std::uint64_t search;
    std::uint64_t bounds;
    bool operator==(const Key&) const = default;
  };
  // A search's result (a TrendQuad or a TrendLin, in its bytes) and what the
  // search counted as fits.
  struct Result {
    std::array<std::byte, 40> value;
    std::int64_t fits;
  };

  // `budget_bytes`: the most the kept results may take.
  explicit SharedFits(std::size_t budget_bytes);
  ~SharedFits();
  SharedFits(const SharedFits&) = delete;
  SharedFits& operator=(const SharedFits&) = delete;

  // A small number for the pair's name, the same for every set; none once
  // 255 names are known (such pairs are not shared).
  std::optional<std::uint32_t> pair_number(const std::string& name);

  std::optional<Result> find(std::int64_t time, const Key& key);
  // Keeps `result` under `key` while the budget allows; a key already there
  // keeps its result (the same one: a search is a function of its key).
  void keep(std::int64_t time, const Key& key, const Result& result);

  // Bytes the kept results take, as counted against the budget.
  std::size_t used_bytes() const { return used_.load(std::memory_order_relaxed); }
  std::size_t kept() const;

  // The store bound to the calling thread; nullptr when none is.
  static SharedFits* bound();

 private:
  friend class SharedFitsScope;
  // The results of one candle time, in blocks of a fixed size that never
  // move: a reader sees the entries published before it looked without a
  // lock; a writer adds under the row's lock. The searches of one candle
  // read one row, so a set's look-ups stay in a few cache lines.
  // A key with its result in one cache line: a look-up reads one line.
  struct alignas(64) Entry {
    Key key;
    Result result;
  };
  struct Block {
    static constexpr std::size_t kSize = 32;
    std::atomic<std::size_t> count{0};
    std::atomic<Block*> next{nullptr};
    std::array<Entry, kSize> entries;
  };
  struct Row {
    explicit Row(std::int64_t t) : time(t) {}
    std::int64_t time;
    // The row made after this one: mostly the next candle's, so a set moving
    // on by one candle finds its row without the map.
    std::atomic<Row*> next_row{nullptr};
    std::mutex mutex;
    Block first;
    // The block entries are added to, and the entries of the row (both under
    // the row's lock).
    Block* last = &first;
    std::size_t total = 0;
  };
  // The block that holds entry `slot` of a row; nullptr while there is none.
  static const Block* block_of(const Row& r, std::size_t slot);
  Row* row(std::int64_t time, bool create);
  // Room for a row or a block from the store's own slabs: blocks of a few
  // kilobytes taken from malloc one by one, among the many blocks a run frees,
  // cost more than the searches they save.
  void* room(std::size_t bytes);
  static constexpr std::size_t kMaxPairs = 255;

  std::size_t budget_;
  std::atomic<std::size_t> used_{0};
  mutable std::mutex rows_mutex_;
  std::unordered_map<std::int64_t, Row*> rows_;
  Row* newest_row_ = nullptr;
  struct FreeSlab {
    void operator()(std::byte* p) const;
  };
  std::mutex slabs_mutex_;
  std::vector<std::unique_ptr<std::byte, FreeSlab>> slabs_;
  std::size_t slab_used_ = 0;
  // The pairs' names, numbered in the order they were first asked for; a
  // name once published is never changed, so readers need no lock.
  std::array<std::string, kMaxPairs> names_;
  std::atomic<std::size_t> name_count_{0};
  std::mutex names_mutex_;
};

// Binds a store to the calling thread for its lifetime (nullptr: none), and
// restores the binding before it.
class SharedFitsScope {
 public:
  explicit SharedFitsScope(SharedFits* fits);
  ~SharedFitsScope();
  SharedFitsScope(const SharedFitsScope&) = delete;
  SharedFitsScope& operator=(const SharedFitsScope&) = delete;

 private:
  SharedFits* before_;
};

// quad_window_search and linear_trend_search, with their results shared
// through the thread's store as described above.
TrendQuad shared_quad_window_search(const QZPair& onepair, CoinCache* coincache, std::int64_t len_min,
                                    std::int64_t len_max, const QuadSearchRules& rules);
TrendLin shared_linear_trend_search(const QZPair& onepair, const StratConfig& qzconfig, CoinCache* coincache,
                                    std::int64_t len_min, std::int64_t len_max,
                                    const LinearSearchRules& rules);

// The parabola through the pair's newest n closes as its PriceView reads
// them: polyfit_positions(view.window(newest row, n), 2), highest power
// first; shared as the searches are. Throws as PriceView::window does when
// those rows do not all carry a price.
std::array<double, 3> shared_newest_parabola(const QZPair& onepair, std::int64_t n);

}  // namespace qz
