// A bounded reader of comma-separated text as Python's csv module reads
// a file opened in text mode: CR LF, LF and a lone CR end a line, double quotes
// quote a field ("" inside is one quote), an empty line is a row without
// fields.
//
//   auto rows = qz::backtest::internal::parse_csv(text, limits, "data/btc_eth_1h.csv");
//
// CsvReader reads the same text in pieces, handing on each row as soon as it
// is complete, so that a large file is never held whole:
//
//   CsvReader reader(limits, name, [&](CsvRow& row, std::size_t line) { ... });
//   while (read a piece) reader.feed(piece);
//   reader.finish();
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qz::backtest::internal {

using CsvRow = std::vector<std::string>;

struct CsvLimits {
  std::size_t max_fields = 64;        // fields of one row
  std::size_t max_field_bytes = 256;  // characters of one field
};

// A file that is not readable as such CSV; the message names the file and
// the line.
class CsvError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// With `row_lines`, the line each row starts on goes there, as an editor
// counts lines (the first line is 1; a line break inside quotes starts a
// line).
std::vector<CsvRow> parse_csv(std::string_view text, const CsvLimits& limits, const std::string& name,
                              std::vector<std::size_t>* row_lines = nullptr);

// parse_csv over text that comes in pieces (split anywhere, even between a
// CR and its LF): the same rows, lines and errors, each row handed to
// `on_row` (which may take it apart) with the line it starts on.
class CsvReader {
 public:
  using OnRow = std::function<void(CsvRow& row, std::size_t line)>;
  CsvReader(const CsvLimits& limits, std::string name, OnRow on_row);
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;
  void feed(std::string_view piece);
  // The end of the text: its last row, or the error of an open quote.
  void finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qz::backtest::internal
