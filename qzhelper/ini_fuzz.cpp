// The INI reader on any text: it parses or throws ConfigError, in bounded time
// and memory, and its errors never quote a value. What it reads is checked for
// settings nothing reads, as the programs check their files: bounded, one
// line each.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qzhelper/config_error.h"
#include "qzhelper/ini.h"
#include "qzhelper/known_settings.h"
#include "qzhelper/secrets.h"
#include "testsupport/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qz::testing::quiet_stdout();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    std::vector<std::string> default_keys;
    qz::IniConfig config = qz::read_ini_string(text, "fuzz.ini", &default_keys);
    qz::KnownSettings known;
    known.add("a", {{"k"}, {"yes", qz::SettingForm::yes_no}});
    known.add("common", {{"botlog"}, {"use_secrets"}, {"strat_startupcheck", qz::SettingForm::yes_no}});
    known.set_grid("a");
    known.secret_placeholders = size % 2 == 0;
    const std::vector<std::string> warnings = qz::settings_warnings(config, default_keys, known);
    qz::testing::fuzz_check(warnings.size() <= 101, "more settings warnings than the cap");
    for (const std::string& w : warnings)
      qz::testing::fuzz_check(w.find('\n') == std::string::npos && w.size() < 400,
                              "a settings warning spans lines");
    const qz::IniConfig secrets = config;
    qz::cfg_mergesecrets(config, secrets);
  } catch (const qz::ConfigError& e) {
    // Section and key names come from one line each; values are never quoted.
    qz::testing::fuzz_check(std::string_view(e.what()).find('\n') == std::string_view::npos,
                            "an INI error spans lines");
  }
  return 0;
}
