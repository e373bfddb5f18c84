// The candle files of the backtester: one CSV file per pair and candle length
// in the folder "data" (file_names.h), columns
//   timestamp,open,high,low,close,weightedAverage,volume,date
// written with CR LF by the download (candle_download.h), read here.
//
//   auto [flg_download, rows] = qz::backtest::qz_loadcandledata("data/btc_eth_1h.csv", ts_start, ts_end);
//   if (flg_download == 1) rows = qz_downloadcandles(...);
//   auto converted = qz::backtest::qz_convertcandles(rows, ts_start, ts_end);   // data_usdt, data_btc
//
// Files are outside input: one larger than kMaxCandleFileBytes, a field
// longer than 256 characters, a line of more than 64 fields, an unclosed
// quote, a first line that is neither the header kCandleFileHeader nor a
// candle, a line of another number of fields than the header's eight, or a
// time stamp or number that cannot be read throws CandleFileError naming the
// file, the line as an editor counts it (the header is line 1) and the value.
// The columns are read by their place, so a file is read only under this
// header (a byte-order mark before it is allowed); a file whose first line is
// a candle has no header, and that candle is not used (a warning says so). A
// name that cannot be looked up (a folder that is a file, or one the user
// may not read) throws CandleFileError with the system's reason. Every row
// whose time reads comes after the row before it, anywhere in the file: a
// row that goes back in time or repeats the time of the row before with
// other values throws CandleFileError naming its line and the row before;
// a row that repeats the row before exactly (every field) is left out, with
// one warning for the file. A file that does not cover the span because its
// first or last time stamp is no candle time in seconds (say, milliseconds)
// is refused saying so: a download would complete it wrongly.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "qzcandlefile/candle_rows.h"

namespace qz::backtest {

class CandleFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Line 1 of every candle file, and the number of its columns.
inline constexpr const char* kCandleFileHeader = "timestamp,open,high,low,close,weightedAverage,volume,date";
inline constexpr std::size_t kCandleFileColumns = 8;

// A year of one-minute candles is some 45 MB.
inline constexpr std::uintmax_t kMaxCandleFileBytes = 512ull * 1024 * 1024;

// One candle as text fields in the file's column order; the download appends
// a ninth (the old weighted average) to rows it rewrites.
using CandleFileRow = std::vector<std::string>;
using CandleFileRows = std::vector<CandleFileRow>;

// Where rows stand in a candle file, for messages: the file's name and the
// line of each row, as an editor counts lines (the header is line 1).
struct RowLines {
  std::string file;
  std::vector<std::size_t> lines;
  bool operator==(const RowLines&) const = default;
};

// "candle file 'F', line L" for row `index` of a file, "candle data row
// <index>" for rows of no file (`where` nullptr).
std::string row_place(std::size_t index, const RowLines* where);

struct LoadedCandles {
  int flg_download = 1;  // 0: the rows cover [ts_start, ts_end]
  CandleFileRows data;   // every non-empty line after the header
  RowLines where;        // the lines of `data`
};

// Reads the file (its name lower-cased first) and tests its first and last
// candle against the span, both bounds inclusive. No file, or at most one line
// after the header: (1, no rows). With the candle length (`period_secs` > 0),
// a file that does not cover the span is also refused when its first or last
// time stamp is not on the candle grid (a whole multiple of the length).
LoadedCandles qz_loadcandledata(const std::string& datafilename, double ts_start, double ts_end,
                                std::int64_t period_secs = 0);
// A candle file's text, read under the name as given (not lower-cased), at
// most kMaxCandleFileBytes; throws CandleFileError naming the file.
std::string read_candle_file(const std::string& name);
// What qz_loadcandledata does with a file's content; `name` is the lower-cased
// name used in messages.
LoadedCandles load_candle_text(std::string_view text, const std::string& name, double ts_start, double ts_end,
                               std::int64_t period_secs = 0);

struct ConvertedCandles {
  CandleRows data_usdt = CandleRows(3);  // [time, close, volume]
  CandleRows data_btc = CandleRows(6);   // [time, open, high, low, close, volume]
  // The close of the last row before ts_start, when there is one and it reads
  // as a finite number: a candle missing at ts_start is then a gap after it.
  std::optional<double> close_before;
  // Where all the rows given start and end, in the span or not: the time of
  // the first and the last row (no value when it does not read) and its file
  // line (0 for rows of no file).
  struct Bound {
    std::optional<double> time;
    std::size_t line = 0;
    bool operator==(const Bound&) const = default;
  };
  Bound first_row, last_row;
};

// The rows from ts_start to ts_end (both included) as numbers; the first row
// past ts_end ends the scan. Rows need seven fields, a whole-number time stamp
// and finite prices and volume; errors name the row by row_place(). A row
// before ts_start is read only for close_before, and never refused.
ConvertedCandles qz_convertcandles(const CandleFileRows& data_in, double ts_start, double ts_end,
                                   const RowLines* where = nullptr);

// A row's time stamp field as a whole number; CandleFileError naming the row
// by row_place().
std::int64_t candle_time(const CandleFileRow& row, std::size_t index, const RowLines* where = nullptr);
// A row's time stamp field as candle_time() reads it; no value when there is
// none or it is no whole number.
std::optional<std::int64_t> time_if_whole(const CandleFileRow& row);
// A row's price field as a number (not necessarily finite), as to_float()
// reads it; CandleFileError naming the row by row_place().
double candle_number(const CandleFileRow& row, std::size_t index, std::size_t field,
                     const RowLines* where = nullptr);

// qz_loadcandledata followed, when the file covers the span, by
// qz_convertcandles over the same span: the same messages, the same rows, the
// same errors. A file of plain candle lines (no quotes, a whole-number time
// stamp, plain decimals) is read straight into numbers; anything else takes
// the two steps.
struct LoadedCandleNumbers {
  int flg_download = 1;
  CandleFileRows data;         // flg_download 1: the text rows for the download
  RowLines where;              // flg_download 1: the lines of `data`
  ConvertedCandles converted;  // flg_download 0: the rows of the span
};
LoadedCandleNumbers qz_loadcandlenumbers(const std::string& datafilename, double ts_start, double ts_end,
                                         std::int64_t period_secs = 0);
LoadedCandleNumbers load_candle_numbers(std::string_view text, const std::string& name, double ts_start,
                                        double ts_end, std::int64_t period_secs = 0);

// qz_loadcandlenumbers() of several files at once, on up to `threads`
// threads (the calling one among them), each file on its own. Nothing is
// printed here: each file's lines and its error are kept with its result, so
// that the caller can show them, file after file, where it would have read
// that file.
//   auto reads = read_candle_files(names, ts_start, ts_end, 4);
//   for (auto& r : reads) { print_lines(r.output); if (r.error) std::rethrow_exception(r.error); ... }
struct CandleFileRead {
  LoadedCandleNumbers loaded;
  std::string output;  // what the reader printed, each line ended by "\n"
  std::exception_ptr error;
};
std::vector<CandleFileRead> read_candle_files(const std::vector<std::string>& datafilenames, double ts_start,
                                              double ts_end, int threads, std::int64_t period_secs = 0);

}  // namespace qz::backtest
