// Merging secrets into a configuration, both from outside: the input is a
// configuration and a secrets text split at the first NUL byte, read as JSON
// settings files or, when the input starts with "[", as INI texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qzhelper/config_error.h"
#include "qzhelper/ini.h"
#include "qzhelper/secrets.h"
#include "qzhelper/settingsfile.h"
#include "testsupport/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qz::testing::quiet_stdout();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  const std::string_view config_text = input.substr(0, cut);
  const std::string_view secrets_text =
      cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  try {
    if (!input.empty() && input[0] == '[') {
      qz::IniConfig config = qz::read_ini_string(config_text, "config.ini");
      qz::cfg_mergesecrets(config, qz::read_ini_string(secrets_text, "secrets.ini"));
    } else {
      static const std::string config_path = qz::testing::fuzz_scratch_path("config.json");
      static const std::string secrets_path = qz::testing::fuzz_scratch_path("secrets.json");
      qz::testing::write_fuzz_file(config_path, data, config_text.size());
      qz::testing::write_fuzz_file(secrets_path, reinterpret_cast<const uint8_t*>(secrets_text.data()),
                                   secrets_text.size());
      nlohmann::ordered_json config = qz::cfg_loadconfig(config_path);
      const nlohmann::ordered_json secrets = qz::cfg_loadconfig(secrets_path);
      if (config.is_object() || config.is_array()) qz::cfg_mergesecrets(config, secrets);
    }
  } catch (const qz::ConfigError&) {
  }
  return 0;
}
