// The settings a program reads, section by section, and the warnings about a
// configuration that holds more: a key that nothing reads (a typo is named
// with the known key nearest to it) and a yes/no switch whose value is
// neither "yes" nor "no" (every reader takes exactly "yes" as on, so it reads
// as no). Warnings only: what is read does not change.
//
// Every reader lists the keys it reads next to itself; a program gathers the
// lists of the sections it reads and checks its file once, when it loads it.
//
//   constexpr qz::KnownSetting kCommon[] = {{"botlog"}, {"strat_startupcheck", qz::SettingForm::yes_no}};
//   qz::KnownSettings known;
//   known.add("common", kCommon);
//   known.add("quadreg", strat.strat_settingkeys());
//   known.set_grid("quadreg");                      // values are lists of candidates ("yes no")
//   std::vector<std::string> default_keys;
//   qz::IniConfig ini = qz::read_ini_file("my.ini", &default_keys);
//   qz::report_settings_warnings(qz::settings_warnings(ini, default_keys, known), "qzbot");
//
// A section nobody reads is not looked at, and a key of DEFAULT is never
// unknown (DEFAULT gives its keys to every section, read there or not).
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qzhelper/ordered_map.h"

namespace qz {

enum class SettingForm {
  text,    // read as it stands (a name, a list, a time span, a percentage)
  yes_no,  // a switch: on exactly for its on word ("yes" unless the key says another)
  number,  // read as a number, as Python's float() reads it
  whole,   // read as a whole number, as Python's int() reads it
};

struct KnownSetting {
  std::string_view name;
  SettingForm form = SettingForm::text;
  // A switch that guards money (a yes_no one): what its off reading means,
  // said with its warning ("the stop-loss is off").
  std::string_view off_means = {};
  // A switch's two words: on for exactly `on_word`, anything else reads as
  // `off_word` (trademode: "real" and "paper").
  std::string_view on_word = "yes";
  std::string_view off_word = "no";
  // Read with no default: a configuration without it cannot run, and a
  // program refuses it when it loads the file.
  bool needed = false;
};

class KnownSettings {
 public:
  // Adds keys a reader reads in `section`; a key added twice is yes/no when
  // any reader reads it so, else a whole number when any reads it so, else a
  // number when any does; it is needed when any reader needs it.
  void add(const std::string& section, std::span<const KnownSetting> keys);
  void add(const std::string& section, std::initializer_list<KnownSetting> keys);
  // The values of `section` are candidates separated by single blanks, each
  // checked on its own (the backtester's parameter grid).
  void set_grid(const std::string& section);
  // Values beginning with "secret" are the bot's placeholders for entries of
  // its secrets file: not judged, and never quoted.
  bool secret_placeholders = false;

  // Null for a key not known in `section`.
  const SettingForm* find(const std::string& section, const std::string& key) const;
  // The keys of `section` that a reader needs, in the order they were added.
  std::vector<std::string> needed_keys(const std::string& section) const;
  // The sections and their keys, in the order they were added (what a page
  // that documents the settings must name).
  std::vector<std::pair<std::string, std::vector<std::string>>> listing() const;

 private:
  struct Reading {
    SettingForm form = SettingForm::text;
    std::string off_means;
    std::string on_word = "yes";
    std::string off_word = "no";
    bool needed = false;
  };
  struct Section {
    OrderedMap<std::string, Reading> keys;
    bool grid = false;
  };
  friend struct SettingsWarningsWalk;
  OrderedMap<std::string, Section> sections_;
};

// The warnings in file order, section by section and key by key:
//   "unknown setting 'cache_enabel' in [quadreg] (did you mean 'cache_enable'?)"
//   "cache_enable = 'true' reads as no"
//   "sl_usage = 'true' reads as no: the stop-loss is off"    (a money switch)
// The nearest known key is named when it lies within two edits (one for a
// key of up to five characters); of equally near ones, the first added.
std::vector<std::string> settings_warnings(const IniConfig& config,
                                           const std::vector<std::string>& default_keys,
                                           const KnownSettings& known);

// The warnings of the switches that guard money only (those that say what
// their off reading means), in the same words; none is left out.
std::vector<std::string> money_switch_warnings(const IniConfig& config, const KnownSettings& known);

// Each warning on the console ("WARNING: " ahead) and in the log of `channel`.
void report_settings_warnings(const std::vector<std::string>& warnings, const std::string& channel);

}  // namespace qz
