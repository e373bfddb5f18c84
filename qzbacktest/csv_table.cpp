/*
 * Turns rows of cells into comma separated text and such text back into rows. Writing appends one
 * row per call to the caller's string; reading walks the text once with a single index and throws
 * at the first breach instead of returning part of the table.
 */
#include "qzbacktest/csv_table.h"

namespace qz {

void append_csv_row(std::string& out, const std::vector<std::string>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& c = cells[i];
    if (c.find_first_of(",\"\r\n") == std::string::npos) {
      out += c;
      continue;
    }
    out += '"';
    for (char ch : c) {
      if (ch == '"') out += '"';
      out += ch;
    }
    out += '"';
  }
  out += "\r\n";
}

CsvRows parse_csv(std::string_view text, std::string_view source, const CsvLimits& limits) {
  CsvRows rows;
  std::size_t line = 1;
  // `line` is captured by reference, so a message names the line reached by then. The call never
  // returns, and the quoted loop relies on that before it reads `text[i]`.
  auto fail = [&](const std::string& what) {
    throw CsvError(std::string(source) + ", line " + std::to_string(line) + ": " + what);
  };
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    std::vector<std::string> row;
    // A line end right at the start of a row: a blank line, a row without cells.
    if (text[i] == '\r' || text[i] == '\n') {
      i += (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
      rows.push_back(std::move(row));
      ++line;
      continue;
    }
    // One pass per field. A comma asks for another pass even at the end of the text, so "a," gives
    // the cells "a" and "".
    for (;;) {
      std::string field;
      if (i < n && text[i] == '"') {
        ++i;
        for (;;) {
          if (i >= n) fail("a quoted field is never closed");
          char ch = text[i++];
          if (ch == '"') {
            if (i < n && text[i] == '"') {
              field += '"';
              ++i;
              continue;
            }
            break;
          }
          // Only LF counts here, so a CR LF inside quotes is one line.
          if (ch == '\n') ++line;
          field += ch;
          if (field.size() > limits.max_field_bytes) fail("a field is too long");
        }
        if (i < n && text[i] != ',' && text[i] != '\r' && text[i] != '\n') fail("text after a closing quote");
      } else {
        while (i < n && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
          field += text[i++];
          if (field.size() > limits.max_field_bytes) fail("a field is too long");
        }
      }
      row.push_back(std::move(field));
      if (row.size() > limits.max_fields_per_row) fail("too many fields in a row");
      if (i < n && text[i] == ',') {
        ++i;
        continue;
      }
      break;
    }
    // A last row without a line end is kept too: "a" and "a\n" both give one row.
    if (i < n) {
      i += (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
    }
    rows.push_back(std::move(row));
    ++line;
  }
  return rows;
}

}  // namespace qz
