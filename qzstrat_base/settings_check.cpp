#include "qzstrat_base/settings_check.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzhelper/timetable.h"
#include "qzstrat_base/settings_access.h"

namespace qz {

SettingsError::SettingsError(std::string key, std::string value, const std::string& why)
    : ConfigError("setting '" + key + "' = '" + value + "': " + why),
      key_(std::move(key)),
      value_(std::move(value)) {}

namespace {

// Conversions as the strategies read the values; a value without a reading
// is refused here, naming key and value.
std::int64_t read_whole(const std::string& key, const Value& v) {
  try {
    return v.to_int(key);
  } catch (const std::invalid_argument&) {
    throw SettingsError(key, setting_text(v), "is no whole number");
  }
}

double read_number(const std::string& key, const Value& v) {
  try {
    return v.to_float(key);
  } catch (const std::invalid_argument&) {
    throw SettingsError(key, setting_text(v), "is no number");
  }
}

// A percentage as reinvest.h reads it: every "%" taken off, the rest a
// number ("20", "20%"); the refusal names the value as written.
double read_percent(const std::string& key, const Value& v) {
  if (!v.is_text() || v.as_text().find('%') == std::string::npos) return read_number(key, v);
  try {
    return Value(replace_all(v.as_text(), "%", "")).to_float(key);
  } catch (const std::invalid_argument&) {
    throw SettingsError(key, setting_text(v), "is no number");
  }
}

// A value that reads as a number that is not finite: nan, inf or -inf as
// Python's float() reads them, or such a number a program merged in.
bool reads_not_finite(const Value& v) {
  if (v.is_float()) return !std::isfinite(v.as_float());
  if (!v.is_text()) return false;
  try {
    return !std::isfinite(v.to_float());
  } catch (const std::invalid_argument&) {
    return false;
  }
}

// The shortest window a search accepts: whole steps, and enough closes to
// determine its fit.
std::int64_t rows_needed(const WindowSearch& search, std::int64_t step) {
  std::int64_t need = step;
  while (need < search.degree + 1) need += step;
  return need;
}

}  // namespace

SettingRule SettingRule::limit(const SettingLimit& limit) {
  SettingRule r;
  r.kind_ = Kind::limit;
  r.keys_ = {std::string(limit.key)};
  r.limit_ = limit;
  return r;
}

SettingRule SettingRule::window_bounds(std::string min_key, std::string max_key, WindowSearch search) {
  SettingRule r;
  r.kind_ = Kind::window_bounds;
  r.keys_ = {std::move(min_key), std::move(max_key)};
  r.search_ = search;
  return r;
}

SettingRule SettingRule::number(std::string key) {
  SettingRule r;
  r.kind_ = Kind::number;
  r.keys_ = {std::move(key)};
  return r;
}

SettingRule SettingRule::whole(std::string key) {
  SettingRule r;
  r.kind_ = Kind::whole;
  r.keys_ = {std::move(key)};
  return r;
}

SettingRule SettingRule::own(std::vector<std::string> keys, Fault fault) {
  SettingRule r;
  r.kind_ = Kind::own;
  r.keys_ = std::move(keys);
  r.fault_ = std::move(fault);
  return r;
}

SettingRule SettingRule::one_of(std::string key, std::vector<std::string> names, std::string why) {
  SettingRule r;
  r.kind_ = Kind::one_of;
  r.keys_ = {std::move(key)};
  r.names_ = std::move(names);
  r.why_ = std::move(why);
  return r;
}

SettingRule SettingRule::check_interval(std::string key) {
  SettingRule r;
  r.kind_ = Kind::check_interval;
  r.keys_ = {std::move(key), "candle_length"};
  return r;
}

void SettingRule::check(const std::vector<const Value*>& values) const {
  if (values.size() != keys_.size()) throw std::logic_error("SettingRule::check: one value a key");
  const std::string& key = keys_[0];
  const Value& value = *values[0];
  switch (kind_) {
    case Kind::limit: {
      const SettingLimit::Range& r = limit_.range;
      bool kept = false;
      switch (r.kind) {
        case SettingLimit::Kind::whole_from:
          kept = static_cast<double>(read_whole(key, value)) >= r.low;
          break;
        case SettingLimit::Kind::between: {
          const double v = read_number(key, value);
          kept = r.low <= v && v <= r.high;
          break;
        }
        case SettingLimit::Kind::below:
          kept = read_number(key, value) < r.high;
          break;
        case SettingLimit::Kind::percent: {
          const double v = read_percent(key, value);
          kept = std::isfinite(v) && r.low <= v;
          break;
        }
      }
      if (!kept) throw SettingsError(key, setting_text(value), std::string(limit_.why));
      return;
    }
    case Kind::whole:
      read_whole(key, value);
      return;
    case Kind::number:
      read_number(key, value);
      return;
    case Kind::own:
      if (const std::string why = fault_(values); !why.empty())
        throw SettingsError(key, setting_text(value), why);
      return;
    case Kind::one_of:
      if (!value.is_text() || std::find(names_.begin(), names_.end(), value.as_text()) == names_.end())
        throw SettingsError(key, setting_text(value), why_);
      return;
    case Kind::check_interval: {
      const std::string candle = setting_text(*values[1]);
      const std::int64_t candleseconds = candle_length_seconds(candle);
      if (candleseconds == 0)
        throw SettingsError(keys_[1], candle, "is no candle length: 1m, 5m, 15m, 30m, 1h, 2h, 4h or 1d");
      const std::string text = setting_text(value);
      const std::optional<std::int64_t> seconds = check_interval_seconds(text);
      if (!seconds)
        throw SettingsError(key, text,
                            "is in wrong format: a whole number followed by m, h or d (such as 4h)");
      if (const char* misfit = check_interval_misfit(*seconds, candleseconds))
        throw SettingsError(key, text, pyfmt("{} candle_length '{}'", misfit, candle));
      return;
    }
    case Kind::window_bounds:
      if (auto fault = window_fault(values)) throw *fault;
      return;
  }
}

std::optional<SettingsError> SettingRule::window_fault(const std::vector<const Value*>& values) const {
  if (kind_ != Kind::window_bounds || values.size() != 2) return std::nullopt;
  const std::string& key = keys_[0];
  const Value& value = *values[0];
  const std::string& max_key = keys_[1];
  const std::int64_t len_min = read_whole(key, value);
  const std::int64_t len_max = read_whole(max_key, *values[1]);
  // The windows the search itself walks when the candles are plentiful.
  const WindowRange span = window_range(search_, len_min, len_max);
  const std::int64_t first_rows = span.first * span.step;
  const std::int64_t need = rows_needed(search_, span.step);
  if (first_rows < need)
    return SettingsError(
        key, setting_text(value),
        pyfmt("with '{}' = '{}' {} starts with a window of {} rows: {} needs at least {} closes, "
              "and with windows in steps of {} the first must hold {}",
              max_key, setting_text(*values[1]), search_.name, first_rows,
              search_.degree == 1 ? "a line" : "a parabola", search_.degree + 1, span.step, need));
  if (span.last < span.first)
    return SettingsError(max_key, setting_text(*values[1]),
                         pyfmt("with '{}' = '{}' {} has no window; its windows grow in steps of {} from '{}' "
                               "up to {} '{}'",
                               key, setting_text(value), search_.name, span.step, key,
                               search_.max_inclusive ? "at most" : "below", max_key));
  return std::nullopt;
}

void add_window_rules(std::vector<SettingRule>& rules, const WindowSearch& search, bool short_too) {
  rules.push_back(SettingRule::window_bounds("len_min", "len_max", search));
  if (short_too) rules.push_back(SettingRule::window_bounds("len_short_min", "len_short_max", search));
}

void add_limit_rules(std::vector<SettingRule>& rules, std::span<const SettingLimit> limits) {
  for (const SettingLimit& limit : limits) rules.push_back(SettingRule::limit(limit));
}

void add_number_rules(std::vector<SettingRule>& rules, std::span<const KnownSetting> keys) {
  OrderedMap<std::string, SettingForm> forms;
  for (const KnownSetting& k : keys) {
    if (k.form != SettingForm::number && k.form != SettingForm::whole) continue;
    auto [it, added] = forms.try_emplace(std::string(k.name), k.form);
    if (!added && k.form == SettingForm::whole) it.value() = SettingForm::whole;
  }
  for (const auto& [key, form] : forms)
    rules.push_back(form == SettingForm::whole ? SettingRule::whole(key) : SettingRule::number(key));
}

void add_schedule_rules(std::vector<SettingRule>& rules) {
  rules.push_back(SettingRule::check_interval("check_every4buy"));
  rules.push_back(SettingRule::check_interval("check_every4sell"));
}

SettingsGrid settings_grid(const StratConfig& config) {
  SettingsGrid grid;
  for (const auto& [key, value] : config) grid[key] = {value};
  return grid;
}

void check_settings(const SettingsGrid& grid, const std::vector<SettingRule>& rules) {
  for (const auto& [key, candidates] : grid)
    for (const Value& v : candidates)
      if (reads_not_finite(v))
        throw SettingsError(key, setting_text(v),
                            "is not a finite number; no setting can be nan or infinite");
  for (const SettingRule& rule : rules) {
    // Each key's distinct candidates, in their order.
    std::vector<std::vector<const Value*>> lists;
    for (const std::string& key : rule.keys()) {
      auto it = grid.find(key);
      if (it == grid.end()) break;
      std::vector<const Value*> distinct;
      for (const Value& v : it->second)
        if (std::none_of(distinct.begin(), distinct.end(), [&](const Value* d) { return *d == v; }))
          distinct.push_back(&v);
      lists.push_back(std::move(distinct));
    }
    if (lists.size() != rule.keys().size()) continue;
    if (std::any_of(lists.begin(), lists.end(), [](const auto& l) { return l.empty(); })) continue;
    // Every combination of the keys' candidates, the last key fastest.
    std::vector<std::size_t> at(lists.size(), 0);
    std::vector<const Value*> values(lists.size());
    for (;;) {
      for (std::size_t k = 0; k < lists.size(); ++k) values[k] = lists[k][at[k]];
      rule.check(values);
      std::size_t k = lists.size();
      while (k > 0 && ++at[k - 1] == lists[k - 1].size()) at[--k] = 0;
      if (k == 0) break;
    }
  }
}

}  // namespace qz
