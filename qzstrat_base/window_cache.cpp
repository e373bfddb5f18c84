#include "qzstrat_base/window_cache.h"

#include <cmath>

#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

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

std::optional<TrendQuad> read_search_entry(const std::string& text) {
  const std::vector<std::string> f = split(text, ",");
  if (f.size() < 5) return std::nullopt;
  try {
    TrendQuad q;
    q.r2 = to_float(f[0]);
    q.trend = to_float(f[1]);
    q.trend2 = to_float(f[2]);
    q.len = to_int(f[3]);
    q.curvature = to_float(f[4]);
    return q;
  } catch (const ConversionError&) {
    return std::nullopt;
  }
}

std::string join_floats(std::initializer_list<double> values) {
  std::string out;
  for (double v : values) {
    if (!out.empty()) out += ',';
    out += py_float_repr(v);
  }
  return out;
}

std::optional<std::vector<double>> WindowCache::find_in_cache(double epoch, std::int64_t n) {
  key_ = prefix_ + key_time(epoch) + "_" + std::to_string(n);
  auto hit = cache_->find(key_);
  if (hit == cache_->end()) return std::nullopt;
  auto values = read_floats(hit->second, fields_);
  if (values) ++found_;
  return values;
}

void WindowCache::store_text(const std::string& value) { cache_->insert_or_assign(key_, value); }

WindowCache::~WindowCache() {
  if (fitted_ != 0 || found_ != 0) counters_.add(fitted_, found_);
}

}  // namespace qz
