#include "qzstrat_base/shared_fits.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "qzstrat_base/price_view.h"
#include "qzstrat_base/regression.h"

namespace qz {

namespace {

// Both are read several times per search: in the initial-exec model a read
// is one load, not a call into the dynamic loader. The library is linked in,
// never opened later, so its thread-locals have their place from the start.
[[gnu::tls_model("initial-exec")]] thread_local SharedFits* bound_fits = nullptr;

// What the thread knows of its look-ups, so that most of them take one
// compare: the row of its last candle (every search of one candle has the
// same time), and where in the row each of its look-ups at the last candle
// found its entry (a set searches in the same order at every candle, and the
// rows' entries were kept in the order in which the sets before it searched).
struct ThreadLookups {
  std::int64_t row_time = 0;
  void* row = nullptr;
  std::int64_t time = 0;
  std::size_t k = 0;  // the look-up's number within its candle
  std::vector<std::size_t> slots;
  // Of the last look-up that found nothing: its number and the entries its
  // row held then (keep() checks only those added since).
  std::size_t missed_k = 0;
  std::size_t seen = 0;

  void remember(std::size_t k_of, std::size_t slot) {
    if (slots.size() <= k_of) slots.resize(k_of + 1, SIZE_MAX);
    slots[k_of] = slot;
  }
};
[[gnu::tls_model("initial-exec")]] thread_local ThreadLookups lookups;

// The search word's fields: kind (bits 0-1), rule flags (2-7), degree
// (8-11), max_raise (12-19), pair number (20-27), window rows (32-63).
constexpr std::uint64_t kQuadKind = 1;
constexpr std::uint64_t kLinearKind = 2;

std::uint64_t flag(bool b, int bit) { return b ? std::uint64_t{1} << bit : 0; }

std::optional<std::uint64_t> quad_rules_bits(const QuadSearchRules& r) {
  const WindowSearch& w = r.windows;
  if (w.degree < 0 || w.degree > 15 || w.max_raise < 0 || w.max_raise > 255) return std::nullopt;
  return kQuadKind | flag(w.narrow_step_2, 2) | flag(w.shortest_window_first, 3) | flag(w.max_inclusive, 4) |
         flag(r.step_in_search_key, 5) | flag(r.throw_without_candles, 6) | flag(r.percent_factor_first, 7) |
         static_cast<std::uint64_t>(w.degree) << 8 | static_cast<std::uint64_t>(w.max_raise) << 12;
}

constexpr std::uint64_t kParabolaKind = 3;

std::uint64_t linear_rules_bits(const LinearSearchRules& r) {
  return kLinearKind | flag(r.narrow_step_2, 2) | flag(r.zero_without_last_close, 3);
}

// The key of a search of `pair` with these rules and bounds; none when the
// search is not one to share: no store bound, a trend-cache map, a bound
// read from the settings (-1) or out of range, a pair without candles.
struct TimedKey {
  std::int64_t time;
  SharedFits::Key key;
};

std::optional<TimedKey> search_key(SharedFits* fits, const QZPair& pair, const CoinCache* coincache,
                                   std::optional<std::uint64_t> rules_bits, std::int64_t len_min,
                                   std::int64_t len_max) {
  if (fits == nullptr || coincache != nullptr || !rules_bits || !pair.has_coinarray()) return std::nullopt;
  constexpr std::int64_t kMaxBound = std::int64_t{1} << 31;
  if (len_min < 0 || len_max < 0 || len_min >= kMaxBound || len_max >= kMaxBound) return std::nullopt;
  const CandleView rows = pair.coinarray();
  const std::int64_t size = std::min<std::int64_t>(pair.coinarraysize, rows.rows());
  if (size <= 0 || size >= kMaxBound) return std::nullopt;
  const std::optional<std::uint32_t> number = fits->pair_number(pair.getpairname());
  if (!number) return std::nullopt;
  TimedKey key{};
  key.time = std::bit_cast<std::int64_t>(rows(size - 1, 0));
  key.key.search =
      *rules_bits | static_cast<std::uint64_t>(*number) << 20 | static_cast<std::uint64_t>(size) << 32;
  key.key.bounds = static_cast<std::uint64_t>(len_min) | static_cast<std::uint64_t>(len_max) << 32;
  return key;
}

// The search itself, or its result from the thread's store. `search` runs
// with the counters it is given: on a miss with counters of its own, whose
// counts are then added to `counters` and kept with the result.
template <class T, class Search>
T shared_search(const QZPair& pair, const CoinCache* coincache, std::optional<std::uint64_t> rules_bits,
                std::int64_t len_min, std::int64_t len_max, CacheCounters& counters, const Search& search) {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= sizeof(SharedFits::Result::value));
  SharedFits* fits = SharedFits::bound();
  const std::optional<TimedKey> key = search_key(fits, pair, coincache, rules_bits, len_min, len_max);
  if (!key) return search(counters);
  if (const std::optional<SharedFits::Result> found = fits->find(key->time, key->key)) {
    counters.add(found->fits, 0);
    T result;
    std::memcpy(&result, found->value.data(), sizeof(T));
    return result;
  }
  CacheCounters own;
  auto pass_counts = [&] {
    const auto [fitted, hits] = own.stats();
    counters.add(fitted, hits);
    return std::pair{fitted, hits};
  };
  T result;
  try {
    result = search(own);
  } catch (...) {
    pass_counts();
    throw;
  }
  const auto [fitted, hits] = pass_counts();
  // Without a cache map a search finds nothing; should one ever count a hit,
  // its result is not one to hand on.
  if (hits == 0) {
    SharedFits::Result kept{};
    std::memcpy(kept.value.data(), &result, sizeof(T));
    kept.fits = fitted;
    fits->keep(key->time, key->key, kept);
  }
  return result;
}

}  // namespace

SharedFits::SharedFits(std::size_t budget_bytes) : budget_(budget_bytes) {}

SharedFits::~SharedFits() {
  // The blocks hold nothing to destroy; the slabs go with the store.
  for (auto& [time, r] : rows_) r->~Row();
}

void SharedFits::FreeSlab::operator()(std::byte* p) const { std::free(p); }

void* SharedFits::room(std::size_t bytes) {
  // Slabs of one huge page each: a store of tens of megabytes in pages of
  // 4 kB took a page fault every few dozen entries.
  constexpr std::size_t kSlab = std::size_t{2} << 20;
  constexpr std::size_t kAlign = 64;
  bytes = (bytes + kAlign - 1) / kAlign * kAlign;
  if (bytes > kSlab) throw std::bad_alloc();
  std::lock_guard lock(slabs_mutex_);
  if (slabs_.empty() || slab_used_ + bytes > kSlab) {
    auto* slab = static_cast<std::byte*>(std::aligned_alloc(kSlab, kSlab));
    if (slab == nullptr) throw std::bad_alloc();
    slabs_.emplace_back(slab);
    madvise(slab, kSlab, MADV_HUGEPAGE);
    slab_used_ = 0;
  }
  void* p = slabs_.back().get() + slab_used_;
  slab_used_ += bytes;
  return p;
}

std::optional<std::uint32_t> SharedFits::pair_number(const std::string& name) {
  std::size_t count = name_count_.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < count; ++i)
    if (names_[i] == name) return static_cast<std::uint32_t>(i);
  std::lock_guard lock(names_mutex_);
  count = name_count_.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < count; ++i)
    if (names_[i] == name) return static_cast<std::uint32_t>(i);
  if (count >= kMaxPairs) return std::nullopt;
  names_[count] = name;
  name_count_.store(count + 1, std::memory_order_release);
  return static_cast<std::uint32_t>(count);
}

SharedFits::Row* SharedFits::row(std::int64_t time, bool create) {
  if (lookups.row != nullptr) {
    Row* last = static_cast<Row*>(lookups.row);
    if (last->time == time) return last;
    Row* next = last->next_row.load(std::memory_order_acquire);
    if (next != nullptr && next->time == time) {
      lookups.row = next;
      return next;
    }
  }
  std::lock_guard lock(rows_mutex_);
  auto it = rows_.find(time);
  if (it == rows_.end()) {
    if (!create) return nullptr;
    // A row costs its first block, its node in the map and a bucket.
    constexpr std::size_t kRowBytes = sizeof(Row) + 4 * sizeof(void*) + sizeof(std::int64_t);
    if (used_.fetch_add(kRowBytes, std::memory_order_relaxed) + kRowBytes > budget_) {
      used_.fetch_sub(kRowBytes, std::memory_order_relaxed);
      return nullptr;
    }
    Row* made = new (room(sizeof(Row))) Row(time);
    it = rows_.emplace(time, made).first;
    if (newest_row_ != nullptr) newest_row_->next_row.store(made, std::memory_order_release);
    newest_row_ = made;
  }
  lookups.row = it->second;
  return it->second;
}

const SharedFits::Block* SharedFits::block_of(const Row& r, std::size_t slot) {
  const Block* b = &r.first;
  for (std::size_t n = slot / Block::kSize; n > 0 && b != nullptr; --n)
    b = b->next.load(std::memory_order_acquire);
  return b;
}

std::optional<SharedFits::Result> SharedFits::find(std::int64_t time, const Key& key) {
  if (lookups.time != time) {
    lookups.time = time;
    lookups.k = 0;
  }
  const std::size_t k = lookups.k++;
  lookups.missed_k = k;
  lookups.seen = 0;
  const Row* r = row(time, false);
  if (r == nullptr) return std::nullopt;
  if (k < lookups.slots.size() && lookups.slots[k] != SIZE_MAX) {
    const std::size_t slot = lookups.slots[k];
    const Block* b = block_of(*r, slot);
    const std::size_t i = slot % Block::kSize;
    if (b != nullptr && i < b->count.load(std::memory_order_acquire) && b->entries[i].key == key)
      return b->entries[i].result;
  }
  std::size_t start = 0;
  for (const Block* b = &r->first; b != nullptr; b = b->next.load(std::memory_order_acquire)) {
    const std::size_t n = b->count.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < n; ++i) {
      if (b->entries[i].key == key) {
        lookups.remember(k, start + i);
        return b->entries[i].result;
      }
    }
    lookups.seen = start + n;
    start += Block::kSize;
  }
  return std::nullopt;
}

void SharedFits::keep(std::int64_t time, const Key& key, const Result& result) {
  Row* r = row(time, true);
  if (r == nullptr) return;
  std::lock_guard lock(r->mutex);
  // Another thread may have kept it since this one looked: only entries
  // added since then are checked (a row's entries never move).
  for (std::size_t slot = lookups.time == time ? std::min(lookups.seen, r->total) : 0; slot < r->total;) {
    const Block* c = block_of(*r, slot);
    const std::size_t end = std::min(r->total, slot / Block::kSize * Block::kSize + Block::kSize);
    for (; slot < end; ++slot) {
      if (c->entries[slot % Block::kSize].key == key) {
        lookups.remember(lookups.missed_k, slot);
        return;
      }
    }
  }
  const std::size_t slot = r->total;
  Block* b = r->last;
  if (slot > 0 && slot % Block::kSize == 0) {
    // Room is taken before the block is made, so that threads adding at once
    // never pass the budget together.
    if (used_.fetch_add(sizeof(Block), std::memory_order_relaxed) + sizeof(Block) > budget_) {
      used_.fetch_sub(sizeof(Block), std::memory_order_relaxed);
      return;
    }
    Block* added = new (room(sizeof(Block))) Block;
    b->next.store(added, std::memory_order_release);
    r->last = b = added;
  }
  const std::size_t i = slot % Block::kSize;
  b->entries[i].key = key;
  b->entries[i].result = result;
  b->count.store(i + 1, std::memory_order_release);
  r->total = slot + 1;
  lookups.remember(lookups.missed_k, slot);
}

std::size_t SharedFits::kept() const {
  std::lock_guard lock(rows_mutex_);
  std::size_t n = 0;
  for (const auto& [time, r] : rows_)
    for (const Block* b = &r->first; b != nullptr; b = b->next.load(std::memory_order_acquire))
      n += b->count.load(std::memory_order_acquire);
  return n;
}

SharedFits* SharedFits::bound() { return bound_fits; }

SharedFitsScope::SharedFitsScope(SharedFits* fits) : before_(bound_fits) {
  bound_fits = fits;
  lookups = ThreadLookups{};
}

SharedFitsScope::~SharedFitsScope() {
  bound_fits = before_;
  lookups = ThreadLookups{};
}

namespace {

// The rules with other counters: everything else as the caller gave it.
QuadSearchRules counted_in(const QuadSearchRules& r, CacheCounters& counters) {
  return QuadSearchRules{.counters = counters,
                         .windows = r.windows,
                         .step_in_search_key = r.step_in_search_key,
                         .throw_without_candles = r.throw_without_candles,
                         .percent_factor_first = r.percent_factor_first};
}

LinearSearchRules counted_in(const LinearSearchRules& r, CacheCounters& counters) {
  return LinearSearchRules{counters, r.narrow_step_2, r.zero_without_last_close};
}

}  // namespace

TrendQuad shared_quad_window_search(const QZPair& onepair, CoinCache* coincache, std::int64_t len_min,
                                    std::int64_t len_max, const QuadSearchRules& rules) {
  return shared_search<TrendQuad>(
      onepair, coincache, quad_rules_bits(rules), len_min, len_max, rules.counters, [&](CacheCounters& c) {
        return quad_window_search(onepair, coincache, len_min, len_max, counted_in(rules, c));
      });
}

TrendLin shared_linear_trend_search(const QZPair& onepair, const StratConfig& qzconfig, CoinCache* coincache,
                                    std::int64_t len_min, std::int64_t len_max,
                                    const LinearSearchRules& rules) {
  return shared_search<TrendLin>(
      onepair, coincache, linear_rules_bits(rules), len_min, len_max, rules.counters, [&](CacheCounters& c) {
        return linear_trend_search(onepair, qzconfig, coincache, len_min, len_max, counted_in(rules, c));
      });
}

std::array<double, 3> shared_newest_parabola(const QZPair& onepair, std::int64_t n) {
  // The parabola counts no fits: its counters stay at nothing.
  static CacheCounters uncounted;
  return shared_search<std::array<double, 3>>(
      onepair, nullptr, kParabolaKind, n, 0, uncounted, [&](CacheCounters&) {
        const PriceView usdt(onepair);
        const std::vector<double> coeffs = polyfit_positions(usdt.window(usdt.size() - 1, n), 2);
        return std::array<double, 3>{coeffs[0], coeffs[1], coeffs[2]};
      });
}

}  // namespace qz
