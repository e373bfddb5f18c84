// The settings loader on any file: a document or ConfigError, in bounded time
// and memory; what loads can be printed and merged with itself as secrets.
#include <cstddef>
#include <cstdint>
#include <string>

#include "qzhelper/config_error.h"
#include "qzhelper/secrets.h"
#include "qzhelper/settingsfile.h"
#include "testsupport/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qz::testing::quiet_stdout();
  static const std::string path = qz::testing::fuzz_scratch_path("settings.json");
  qz::testing::write_fuzz_file(path, data, size);
  try {
    nlohmann::ordered_json doc = qz::cfg_loadconfig(path);
    (void)doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    if (doc.is_object() || doc.is_array()) {
      const nlohmann::ordered_json secrets = doc;
      qz::cfg_mergesecrets(doc, secrets);
    }
  } catch (const qz::ConfigError&) {
  }
  return 0;
}
