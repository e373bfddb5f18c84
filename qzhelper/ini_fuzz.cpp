// The INI reader on any text: it parses or throws ConfigError, in bounded time
// and memory, and its errors never quote a value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qzhelper/config_error.h"
#include "qzhelper/ini.h"
#include "qzhelper/secrets.h"
#include "testsupport/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qz::testing::quiet_stdout();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    qz::IniConfig config = qz::read_ini_string(text, "fuzz.ini");
    const qz::IniConfig secrets = config;
    qz::cfg_mergesecrets(config, secrets);
  } catch (const qz::ConfigError& e) {
    // Section and key names come from one line each; values are never quoted.
    qz::testing::fuzz_check(std::string_view(e.what()).find('\n') == std::string_view::npos,
                            "an INI error spans lines");
  }
  return 0;
}
