// Writing the CSV dialect of the equity file and of the backtester's
// parameter and result files: comma separated,
// a field in double quotes only when it holds a comma, a double quote, CR or
// LF (an inner quote doubled), CR LF after every row. They are read with the
// backtester's bounded CSV reader (internal/csv_text.h).
//
//   std::string text; qz::append_csv_row(text, {"a", "x,y"});   // a,"x,y"\r\n
#pragma once

#include <string>
#include <vector>

namespace qz {

void append_csv_row(std::string& out, const std::vector<std::string>& cells);

}  // namespace qz
