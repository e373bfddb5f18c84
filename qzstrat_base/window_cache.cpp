/*
 * Turns the numbers of fitted windows into comma-joined text entries of a string map and back,
 * treating an entry that breaks its kind's rules as absent. A lookup builds the key and keeps it,
 * then checks the value found. A later store writes under that kept key, so each store needs its
 * own find first. Hits and fits are tallied in the object and handed to the shared counters by its
 * destructor.
 */
#include "qzstrat_base/window_cache.h"

#include <cmath>
#include <stdexcept>

#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

std::string key_time(double epoch) { return std::to_string(static_cast<std::int64_t>(std::trunc(epoch))); }

// Fields past `count` are neither parsed nor checked: "1,2,x" with a count of 2 gives {1, 2}.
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

namespace {

constexpr double kR2Slack = 1e-6;
// No window is longer; it also keeps a length exact as a double.
constexpr std::int64_t kMaxLen = std::int64_t{1} << 53;

// After the prefix come the least and most fields, then the zero-based positions of r2 and of the
// length, if there is one.
constexpr CacheEntryKind kWindowQuad{"q_", 4, 7, 0, std::nullopt};
constexpr CacheEntryKind kSearchQuad{"qs_", 5, 5, 0, 3};
constexpr CacheEntryKind kWindowLin{"l_", 2, 3, 1, std::nullopt};
constexpr const CacheEntryKind* kKinds[] = {&kWindowQuad, &kSearchQuad, &kWindowLin};

const CacheEntryKind& known_kind(const char* prefix) {
  const CacheEntryKind* kind = cache_entry_kind(prefix);
  // The lookup matches by start, so "q_x" would find "q_"; the second test demands the exact
  // prefix.
  if (kind == nullptr || kind->prefix != prefix)
    throw std::invalid_argument(std::string("trend cache: no entry kind has the prefix '") + prefix + "'");
  return *kind;
}

}  // namespace

const CacheEntryKind* cache_entry_kind(std::string_view key) {
  // The order does not matter, since no prefix here starts another: "qs_1" does not begin with
  // "q_".
  for (const CacheEntryKind* kind : kKinds)
    if (key.starts_with(kind->prefix)) return kind;
  return nullptr;
}

std::optional<std::vector<double>> read_cache_entry(const CacheEntryKind& kind, std::string_view value) {
  const std::vector<std::string> fields = split(value, ",");
  if (fields.size() < kind.min_fields || fields.size() > kind.max_fields) return std::nullopt;
  std::vector<double> out;
  out.reserve(fields.size());
  try {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // An empty len_field equals no index, so kinds without a length read every field as a float.
      if (i == kind.len_field) {
        const std::int64_t len = to_int(fields[i]);
        if (len < 0 || len > kMaxLen) return std::nullopt;
        out.push_back(static_cast<double>(len));
        continue;
      }
      const double v = to_float(fields[i]);
      if (!std::isfinite(v)) return std::nullopt;
      if (i == kind.r2_field && !(v >= -kR2Slack && v <= 1.0 + kR2Slack)) return std::nullopt;
      out.push_back(v);
    }
  } catch (const ConversionError&) {
    return std::nullopt;
  }
  return out;
}

bool sound_cache_entry(std::string_view key, std::string_view value) {
  const CacheEntryKind* kind = cache_entry_kind(key);
  return kind == nullptr || read_cache_entry(*kind, value).has_value();
}

std::optional<TrendQuad> read_search_entry(const std::string& text) {
  const auto v = read_cache_entry(kSearchQuad, text);
  if (!v) return std::nullopt;
  // The text puts r2 before trend, the struct the reverse: "0.9,1.5,2,24,0.1" becomes {1.5, 0.9,
  // 24, 2, 0.1}.
  return TrendQuad{(*v)[1], (*v)[0], static_cast<std::int64_t>((*v)[3]), (*v)[2], (*v)[4]};
}

std::string join_floats(std::initializer_list<double> values) {
  std::string out;
  for (double v : values) {
    if (!out.empty()) out += ',';
    out += py_float_repr(v);
  }
  return out;
}

WindowCache::WindowCache(CoinCache* cache, const char* prefix, std::size_t fields, CacheCounters& counters)
    : cache_(cache), prefix_(prefix), kind_(known_kind(prefix)), fields_(fields), counters_(counters) {}

std::optional<std::vector<double>> WindowCache::find_in_cache(double epoch, std::int64_t n) {
  // Set before the lookup, so that after a miss the key is ready for the store.
  key_ = prefix_ + key_time(epoch) + "_" + std::to_string(n);
  auto hit = cache_->find(key_);
  if (hit == cache_->end()) return std::nullopt;
  auto values = read_cache_entry(kind_, hit->second);
  // "1.5,0.9" is a valid "l_" entry, yet a miss for a caller that wants three fields.
  if (!values || values->size() < fields_) return std::nullopt;
  ++found_;
  return values;
}

void WindowCache::store_text(const std::string& value) { cache_->insert_or_assign(key_, value); }

WindowCache::~WindowCache() {
  if (fitted_ != 0 || found_ != 0) counters_.add(fitted_, found_);
}

}  // namespace qz
