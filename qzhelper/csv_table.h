// Writing the CSV dialect of the equity file, the trend file and the
// backtester's parameter, result, protocol and downloaded candle files: comma
// separated, a field in double quotes only when it holds a comma, a double
// quote, CR or LF (an inner quote doubled), CR LF after every row. The
// backtester reads them with its bounded CSV reader (qzcandlefile/csv_text.h).
//
//   std::string text; qz::append_csv_row(text, {"a", "x,y"});   // a,"x,y"\r\n
//   row += qz::csv_field("say \"hi\"");                          // "say ""hi"""
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qz {

// The cells joined by "," and ended by CR LF, each as csv_field() gives it.
void append_csv_row(std::string& out, const std::vector<std::string>& cells);

// One field: quoted (inner quotes doubled) only when it holds a comma, a
// double quote, a carriage return or a line feed.
std::string csv_field(std::string_view text);

}  // namespace qz
