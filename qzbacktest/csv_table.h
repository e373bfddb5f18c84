// The CSV dialect of the parameter and result files: comma separated, a field
// in double quotes only when it holds a comma, a double quote, CR or LF (an
// inner quote doubled), CR LF after every row. Reading accepts LF, CR LF and
// CR line ends and quoted fields across lines; a quote inside an unquoted
// field is kept as it is.
//
//   std::string text; qz::append_csv_row(text, {"a", "x,y"});   // a,"x,y"\r\n
//   auto rows = qz::parse_csv(text, "results.csv");              // {{"a", "x,y"}}
//
// A blank line is a row without cells, as the original reader gives it.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

class CsvError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Limits of what a read accepts; beyond them it throws CsvError.
struct CsvLimits {
  std::size_t max_fields_per_row = 100000;
  std::size_t max_field_bytes = 1 << 20;
};

using CsvRows = std::vector<std::vector<std::string>>;

void append_csv_row(std::string& out, const std::vector<std::string>& cells);
// `source` names the text in errors (file name). Throws CsvError on a quote
// that is never closed, text right after a closing quote, or a limit passed.
CsvRows parse_csv(std::string_view text, std::string_view source, const CsvLimits& limits = {});

}  // namespace qz
