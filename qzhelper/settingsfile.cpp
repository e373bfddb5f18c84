#include "qzhelper/settingsfile.h"

#include <fstream>
#include <sstream>

#include "qzhelper/config_error.h"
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

// The JSON reader's reason without the text it last read ("...; last read: '...'").
std::string reason_of(const nlohmann::json::parse_error& e) {
  std::string what = e.what();
  if (auto p = what.find("] "); what.rfind("[json.exception.", 0) == 0 && p != std::string::npos)
    what.erase(0, p + 2);
  if (auto p = what.find("; last read:"); p != std::string::npos) what.resize(p);
  return what;
}

}  // namespace

nlohmann::ordered_json cfg_loadconfig(const std::string& filename) {
  std::ifstream in(filename, std::ios::binary);
  if (!in) throw ConfigError(pyfmt("cannot open settings file '{}'", filename));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) throw ConfigError(pyfmt("cannot read settings file '{}'", filename));
  try {
    return nlohmann::ordered_json::parse(without_comments(buffer.str()));
  } catch (const nlohmann::json::parse_error& e) {
    throw ConfigError(pyfmt("settings file '{}' holds no valid JSON document: {}", filename, reason_of(e)));
  }
}

}  // namespace qz
