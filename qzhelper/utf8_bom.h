// The UTF-8 byte-order mark that editors and spreadsheets on some systems put
// at the start of a text file; the readers of configuration and parameter
// files skip it, as Python's "utf-8-sig" codec does.
//
//   parse(qz::without_utf8_bom(text));
#pragma once

#include <string_view>

namespace qz {

inline std::string_view without_utf8_bom(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
}

}  // namespace qz
