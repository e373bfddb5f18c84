#include "qzstrat_quadreg/trend_cache.h"

#include <cmath>

#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz::quadreg {

CacheCounters cache_counters;

std::pair<std::int64_t, std::int64_t> get_cache_stats() { return cache_counters.stats(); }

std::string key_time(double epoch) { return std::to_string(static_cast<std::int64_t>(std::trunc(epoch))); }

std::optional<std::vector<double>> read_floats(const std::string& text, std::size_t count) {
  const std::vector<std::string> fields = split(text, ",");
  if (fields.size() < count) return std::nullopt;
  std::vector<double> out;
  out.reserve(count);
  try {
    for (std::size_t i = 0; i < count; ++i) out.push_back(to_float(fields[i]));
  } catch (const ConversionError&) {
    return std::nullopt;
  }
  return out;
}

std::string join_floats(std::initializer_list<double> values) {
  std::string out;
  for (double v : values) {
    if (!out.empty()) out += ',';
    out += py_float_repr(v);
  }
  return out;
}

std::optional<std::vector<double>> WindowCache::find(double epoch, std::int64_t n) {
  // Keys only matter with a cache; the backtester searches without one too.
  if (cache_ == nullptr) return std::nullopt;
  key_ = prefix_ + key_time(epoch) + "_" + std::to_string(n);
  auto hit = cache_->find(key_);
  if (hit == cache_->end()) return std::nullopt;
  auto values = read_floats(hit->second, fields_);
  if (values) ++found_;
  return values;
}

void WindowCache::store(std::initializer_list<double> values) {
  if (cache_ != nullptr) cache_->insert_or_assign(key_, join_floats(values));
  ++fitted_;
}

WindowCache::~WindowCache() {
  // Once per search, also when a search ends with an error: the windows
  // handled before it keep their counts.
  if (fitted_ != 0) cache_counters.cache_new += fitted_;
  if (found_ != 0) cache_counters.cache_old += found_;
}

}  // namespace qz::quadreg
