#include "qzstrat_quadreg/trend_cache.h"

namespace qz::quadreg {

CacheCounters cache_counters;

std::pair<std::int64_t, std::int64_t> get_cache_stats() { return cache_counters.stats(); }

}  // namespace qz::quadreg
