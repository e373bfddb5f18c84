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

std::string join_floats(const std::vector<double>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += py_float_repr(values[i]);
  }
  return out;
}

std::optional<std::vector<double>> WindowCache::find(double epoch, std::int64_t n) {
  // Keys only matter with a cache; searches run without one too.
  if (cache_ == nullptr) return std::nullopt;
  key_ = prefix_ + key_time(epoch) + "_" + std::to_string(n);
  auto hit = cache_->find(key_);
  if (hit == cache_->end()) return std::nullopt;
  auto values = read_floats(hit->second, fields_);
  if (values) counters_.cache_old += 1;
  return values;
}

void WindowCache::store_text(const std::string& value) {
  if (cache_ != nullptr) cache_->insert_or_assign(key_, value);
  counters_.cache_new += 1;
}

}  // namespace qz
