/*
 * Collects which settings the programs read, by section and key, and compares a read configuration
 * with them. The add() and set_grid() calls must come first, as a section nobody registered is
 * passed over without a warning. SettingsWarningsWalk then goes through the file once and hands
 * each finding to a callback. settings_warnings() keeps all kinds of finding up to a cap, while
 * money_switch_warnings() keeps only switches whose off state has a stated meaning.
 */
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

// The limit applies after strip_control, to the text as it is shown; a longer text becomes 60
// bytes plus "...", 63 in all.
std::string shown(std::string_view text) {
  std::string out = strip_control(text);
  if (out.size() > kMaxQuoted) out = out.substr(0, kMaxQuoted) + "...";
  return out;
}

}  // namespace

// Adding a key again merges it with the earlier entry, so several readers can register the same
// section.
void KnownSettings::add(const std::string& section, std::span<const KnownSetting> keys) {
  Section& s = sections_[section];
  for (const KnownSetting& k : keys) {
    auto [it, added] = s.keys.try_emplace(std::string(k.name));
    Reading& r = it.value();
    // A new key takes its form as given, a known one only a stricter form: number followed by
    // yes_no becomes yes_no, and a later text leaves it so.
    if (added || strictness(k.form) > strictness(r.form)) r.form = k.form;
    r.needed = r.needed || k.needed;
    // What a reader says of a switch's words stays, whoever adds the key next.
    if (!k.off_means.empty()) {
      // The three fields change together, so the meaning always belongs to the words beside it; an
      // entry without off_means changes none of them.
      r.off_means = k.off_means;
      r.on_word = k.on_word;
      r.off_word = k.off_word;
    }
  }
}

void KnownSettings::add(const std::string& section, std::initializer_list<KnownSetting> keys) {
  add(section, std::span<const KnownSetting>(keys.begin(), keys.size()));
}

// This also registers the section if it was not known, and from then on its unread keys are
// reported.
void KnownSettings::set_grid(const std::string& section) { sections_[section].grid = true; }

// Null means that the section or the key is unknown. The pointer leads into this object's own
// entry, so it must not outlive the object.
const SettingForm* KnownSettings::find(const std::string& section, const std::string& key) const {
  auto s = sections_.find(section);
  if (s == sections_.end()) return nullptr;
  auto k = s->second.keys.find(key);
  return k == s->second.keys.end() ? nullptr : &k->second.form;
}

std::vector<std::string> KnownSettings::needed_keys(const std::string& section) const {
  std::vector<std::string> out;
  auto s = sections_.find(section);
  if (s == sections_.end()) return out;
  for (const auto& [key, reading] : s->second.keys)
    if (reading.needed) out.push_back(key);
  return out;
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

// The walk over a file's read sections that both lists of warnings take:
// `warn(text, money)` once per warning, in file order.
struct SettingsWarningsWalk {
  template <typename Warn>
  static void run(const IniConfig& config, const std::vector<std::string>& default_keys,
                  const KnownSettings& known, bool unknown_keys, const Warn& warn) {
    for (const auto& [section_name, section] : config) {
      auto found = known.sections_.find(section_name);
      // Without a registered section there is nothing to compare its keys with.
      if (found == known.sections_.end()) continue;
      const KnownSettings::Section& reads = found->second;
      for (const auto& [key, value] : section) {
        auto reading = reads.keys.find(key);
        if (reading == reads.keys.end()) {
          if (!unknown_keys) continue;
          // A DEFAULT key turns up in every section, also in those that do not read it, so it is
          // not reported as unknown.
          if (std::find(default_keys.begin(), default_keys.end(), key) != default_keys.end()) continue;
          std::vector<std::string_view> names;
          for (const auto& [name, r] : reads.keys) names.emplace_back(name);
          const std::string_view nearest = nearest_name(key, names);
          std::string text = pyfmt("unknown setting '{}' in [{}]", shown(key), shown(section_name));
          if (!nearest.empty()) text += pyfmt(" (did you mean '{}'?)", nearest);
          warn(std::move(text), false);
          continue;
        }
        const KnownSettings::Reading& r = reading->second;
        // Only switches have their value checked; number, whole and text forms pass here.
        if (r.form != SettingForm::yes_no) continue;
        if (known.secret_placeholders && starts_with(value, "secret")) continue;
        std::vector<std::string> candidates;
        if (reads.grid) {
          // A grid value lists several candidates separated by blanks, and each distinct one is
          // judged once: "yes maybe maybe" gives one warning, for "maybe". An empty grid value has
          // no candidates and gives none.
          for (std::string& c : split(value, " "))
            if (!c.empty() && std::find(candidates.begin(), candidates.end(), c) == candidates.end())
              candidates.push_back(std::move(c));
        } else {
          candidates.push_back(value);
        }
        for (const std::string& c : candidates) {
          // The match is exact, including case: with the words "yes" and "no", a value "Yes" is
          // reported as reading "no".
          if (c == r.on_word || c == r.off_word) continue;
          std::string text = pyfmt("{} = '{}' reads as {}", key, shown(c), r.off_word);
          if (!r.off_means.empty()) text += ": " + r.off_means;
          warn(std::move(text), !r.off_means.empty());
        }
      }
    }
  }
};

std::vector<std::string> settings_warnings(const IniConfig& config,
                                           const std::vector<std::string>& default_keys,
                                           const KnownSettings& known) {
  std::vector<std::string> out;
  std::size_t left_out = 0;
  SettingsWarningsWalk::run(config, default_keys, known, true, [&](std::string text, bool /*money*/) {
    // With 103 findings the result has 101 lines: the first 100 and "3 more settings warnings left
    // out".
    if (out.size() < kMaxWarnings)
      out.push_back(std::move(text));
    else
      ++left_out;
  });
  if (left_out > 0) out.push_back(pyfmt("{} more settings warnings left out", left_out));
  return out;
}

std::vector<std::string> money_switch_warnings(const IniConfig& config, const KnownSettings& known) {
  std::vector<std::string> out;
  // The empty list of DEFAULT keys does no harm, because with unknown_keys false the walk skips
  // unknown keys before looking at it. No cap applies here, so every such switch is returned.
  SettingsWarningsWalk::run(config, {}, known, false, [&](std::string text, bool money) {
    if (money) out.push_back(std::move(text));
  });
  return out;
}

void report_settings_warnings(const std::vector<std::string>& warnings, const std::string& channel) {
  for (const std::string& w : warnings) {
    print("WARNING: " + w);
    // The warning is passed as an argument, not as the format, because it can quote text from the
    // file that contains braces.
    logger(channel)->warn("{}", w);
  }
}

}  // namespace qz
