#include "qzhelper/csv_table.h"

namespace qz {

namespace {

void append_field(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (char ch : text) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
}

}  // namespace

void append_csv_row(std::string& out, const std::vector<std::string>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += ',';
    append_field(out, cells[i]);
  }
  out += "\r\n";
}

std::string csv_field(std::string_view text) {
  std::string out;
  append_field(out, text);
  return out;
}

}  // namespace qz
