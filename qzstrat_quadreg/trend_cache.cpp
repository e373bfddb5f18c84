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

std::string join_floats(const std::vector<double>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += py_float_repr(values[i]);
  }
  return out;
}

}  // namespace qz::quadreg
