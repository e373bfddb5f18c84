#include "qzhelper/settingsfile.h"

#include "qzhelper/bounded_file.h"
#include "qzhelper/config_error.h"
#include "qzhelper/json_bounded.h"
#include "qzhelper/pyformat.h"

namespace qz {

namespace {

// Cuts every line at its first "#". CR LF and a lone CR count as one line
// feed; the lines themselves stay, so parse errors keep the file's line numbers.
std::string without_comments(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool in_comment = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      c = '\n';
    }
    if (c == '\n') {
      in_comment = false;
      out += '\n';
    } else if (c == '#') {
      in_comment = true;
    } else if (!in_comment) {
      out += c;
    }
  }
  return out;
}

}  // namespace

nlohmann::ordered_json cfg_loadconfig(const std::string& filename) {
  const std::string what = pyfmt("settings file '{}'", filename);
  try {
    return parse_json_bounded(without_comments(read_regular_file(filename, what)), what);
  } catch (const InputError& e) {
    throw ConfigError(e.what());
  }
}

}  // namespace qz
