#include "qzhelper/known_settings.h"

#include <algorithm>
#include <cstddef>

#include "qzhelper/console.h"
#include "qzhelper/logging.h"
#include "qzhelper/nearest_name.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

// A file of thousands of stray keys (the wrong file given) says so without
// flooding the console; values are quoted up to this length.
constexpr std::size_t kMaxWarnings = 100;
constexpr std::size_t kMaxQuoted = 60;

// Of two forms a key is read in, the one that accepts fewer values counts.
int strictness(SettingForm form) {
  switch (form) {
    case SettingForm::text:
      return 0;
    case SettingForm::number:
      return 1;
    case SettingForm::whole:
      return 2;
    case SettingForm::yes_no:
      return 3;
  }
  return 0;
}

std::string shown(std::string_view text) {
  std::string out = strip_control(text);
  if (out.size() > kMaxQuoted) out = out.substr(0, kMaxQuoted) + "...";
  return out;
}

}  // namespace

void KnownSettings::add(const std::string& section, std::span<const KnownSetting> keys) {
  Section& s = sections_[section];
  for (const KnownSetting& k : keys) {
    auto [it, added] = s.keys.try_emplace(std::string(k.name), k.form);
    if (!added && strictness(k.form) > strictness(it.value())) it.value() = k.form;
  }
}

void KnownSettings::add(const std::string& section, std::initializer_list<KnownSetting> keys) {
  add(section, std::span<const KnownSetting>(keys.begin(), keys.size()));
}

void KnownSettings::set_grid(const std::string& section) { sections_[section].grid = true; }

const SettingForm* KnownSettings::find(const std::string& section, const std::string& key) const {
  auto s = sections_.find(section);
  if (s == sections_.end()) return nullptr;
  auto k = s->second.keys.find(key);
  return k == s->second.keys.end() ? nullptr : &k->second;
}

std::vector<std::pair<std::string, std::vector<std::string>>> KnownSettings::listing() const {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& [name, section] : sections_) {
    std::vector<std::string> keys;
    for (const auto& [key, form] : section.keys) keys.push_back(key);
    out.emplace_back(name, std::move(keys));
  }
  return out;
}

std::vector<std::string> settings_warnings(const IniConfig& config,
                                           const std::vector<std::string>& default_keys,
                                           const KnownSettings& known) {
  std::vector<std::string> out;
  std::size_t left_out = 0;
  auto warn = [&](std::string text) {
    if (out.size() < kMaxWarnings)
      out.push_back(std::move(text));
    else
      ++left_out;
  };
  for (const auto& [section_name, section] : config) {
    auto found = known.sections_.find(section_name);
    if (found == known.sections_.end()) continue;
    const KnownSettings::Section& reads = found->second;
    for (const auto& [key, value] : section) {
      auto form = reads.keys.find(key);
      if (form == reads.keys.end()) {
        if (std::find(default_keys.begin(), default_keys.end(), key) != default_keys.end()) continue;
        std::vector<std::string_view> names;
        for (const auto& [name, f] : reads.keys) names.emplace_back(name);
        const std::string_view nearest = nearest_name(key, names);
        std::string text = pyfmt("unknown setting '{}' in [{}]", shown(key), shown(section_name));
        if (!nearest.empty()) text += pyfmt(" (did you mean '{}'?)", nearest);
        warn(std::move(text));
        continue;
      }
      if (form->second != SettingForm::yes_no) continue;
      if (known.secret_placeholders && starts_with(value, "secret")) continue;
      std::vector<std::string> candidates;
      if (reads.grid) {
        for (std::string& c : split(value, " "))
          if (!c.empty() && std::find(candidates.begin(), candidates.end(), c) == candidates.end())
            candidates.push_back(std::move(c));
      } else {
        candidates.push_back(value);
      }
      for (const std::string& c : candidates)
        if (c != "yes" && c != "no") warn(pyfmt("{} = '{}' reads as no", key, shown(c)));
    }
  }
  if (left_out > 0) out.push_back(pyfmt("{} more settings warnings left out", left_out));
  return out;
}

void report_settings_warnings(const std::vector<std::string>& warnings, const std::string& channel) {
  for (const std::string& w : warnings) {
    print("WARNING: " + w);
    logger(channel)->warn("{}", w);
  }
}

}  // namespace qz
