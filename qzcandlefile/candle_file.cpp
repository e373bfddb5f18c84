#include "qzcandlefile/candle_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "qzcandlefile/csv_text.h"
#include "qzcandlefile/debug.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/localtime.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzhelper/utf8_bom.h"

namespace qz::backtest {

namespace fs = std::filesystem;

namespace {

// The system's reason for the call that failed last on this thread.
std::string errno_text() {
  const int err = errno;
  return err != 0 ? std::generic_category().message(err) : std::string("the system gave no reason");
}

}  // namespace

namespace {

// Where a candle file's text is read to. Its bytes are not zero-filled first
// (read() writes them all), and one reader keeps it from file to file: a
// year of candles is megabytes, and fresh memory for each file costs a page
// fault per page before a byte is read. It grows by a quarter more than asked:
// the files of one run differ in size by a few percent, and a buffer that
// grows file after file would be fresh memory each time. Pages never
// written to cost nothing.
class ReadBuffer {
 public:
  char* room(std::size_t size) {
    if (size > capacity_) {
      const std::size_t capacity = size + size / 4;
      bytes_.reset(new char[capacity]);
      capacity_ = capacity;
    }
    return bytes_.get();
  }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_ = 0;
};

// The file's bytes, at most kMaxCandleFileBytes, into `room(size)`; the
// number read (fewer than the size asked when the file shrank meanwhile).
template <class Room>
std::size_t read_checked(const std::string& name, Room room) {
  std::error_code ec;
  const auto size = fs::file_size(name, ec);
  if (ec)
    throw CandleFileError(pyfmt("candle file '{}' cannot be read: {}", strip_control(name), ec.message()));
  if (size > kMaxCandleFileBytes) {
    throw CandleFileError(
        pyfmt("candle file '{}' is larger than {} bytes", strip_control(name), kMaxCandleFileBytes));
  }
  std::ifstream in(name, std::ios::binary);
  if (!in)
    throw CandleFileError(pyfmt("candle file '{}' cannot be opened: {}", strip_control(name), errno_text()));
  char* bytes = room(static_cast<std::size_t>(size));
  in.read(bytes, static_cast<std::streamsize>(size));
  if (in.bad())
    throw CandleFileError(pyfmt("candle file '{}' cannot be read: {}", strip_control(name), errno_text()));
  return static_cast<std::size_t>(in.gcount());
}

std::string_view read_candle_file(const std::string& name, ReadBuffer& buffer) {
  char* bytes = nullptr;
  const std::size_t n = read_checked(name, [&](std::size_t size) { return bytes = buffer.room(size); });
  return {bytes, n};
}

}  // namespace

std::string read_candle_file(const std::string& name) {
  std::string text;
  text.resize(read_checked(name, [&](std::size_t size) {
    text.resize(size);
    return text.data();
  }));
  return text;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The candle files hold plain decimals ("0.026475", "6.02e-06",
// "1582675200"); these read them without the copies to_float() and to_int()
// make. Anything else (blanks, "+", underscores, "inf", "nan", values out of
// range, very long digit runs, errors) goes to those, so values and messages
// stay exactly theirs.
// A plain decimal: an optional "-", digits with at most one "." and at least
// one digit, an optional exponent ("e-06", as small floats are written), read
// whole as from_chars reads it (what to_float() does with such a text). The
// candle files' decimals have a few digits: with at most 15 digits (a whole
// number a double holds exactly) and a power of ten within 1e22 (exact as
// well), one multiplication or division rounds the value once, correctly,
// which is what from_chars gives; other texts are handed to from_chars.
std::optional<double> plain_decimal(std::string_view text) {
  const std::size_t n = text.size();
  const std::size_t pos = n > 0 && text[0] == '-' ? 1 : 0;
  std::size_t k = pos;
  // The digits as one whole number (wrapping past 19 digits, where it is not
  // used).
  std::uint64_t whole = 0;
  auto digit_run = [&] {
    const std::size_t from = k;
    for (; k < n && is_digit(text[k]); ++k) whole = whole * 10 + static_cast<std::uint64_t>(text[k] - '0');
    return k - from;
  };
  std::size_t digits = digit_run();
  std::size_t after_point = 0;
  if (k < n && text[k] == '.') {
    ++k;
    after_point = digit_run();
    digits += after_point;
  }
  if (digits == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (k < n) {
    if (text[k] != 'e' && text[k] != 'E') return std::nullopt;
    ++k;
    const bool minus = k < n && text[k] == '-';
    if (k < n && (text[k] == '+' || text[k] == '-')) ++k;
    if (k == n) return std::nullopt;
    for (; k < n; ++k) {
      if (!is_digit(text[k])) return std::nullopt;
      if (exponent < 100000) exponent = exponent * 10 + (text[k] - '0');
    }
    if (minus) exponent = -exponent;
  }
  const std::int64_t power = exponent - static_cast<std::int64_t>(after_point);
  double v = 0.0;
  if (digits <= 15 && power >= -22 && power <= 22) {
    v = static_cast<double>(whole);
    v = power < 0 ? v / kExactPowersOfTen[-power] : v * kExactPowersOfTen[power];
  } else {
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data() + pos, end, v);
    if (ec != std::errc() || p != end) return std::nullopt;
  }
  return pos == 1 ? -v : v;
}

double read_float(const std::string& text) {
  if (const auto v = plain_decimal(text)) return *v;
  return to_float(text);
}

// A plain whole number: an optional "-" and 1 to 18 digits (18 digits always
// fit into 64 bits).
std::optional<std::int64_t> plain_int(std::string_view text) {
  const std::size_t pos = !text.empty() && text[0] == '-' ? 1 : 0;
  const std::size_t digits = text.size() - pos;
  if (digits == 0 || digits > 18 ||
      !std::all_of(text.begin() + static_cast<std::ptrdiff_t>(pos), text.end(), is_digit))
    return std::nullopt;
  std::int64_t v = 0;
  std::from_chars(text.data() + pos, text.data() + text.size(), v);
  return pos == 1 ? -v : v;
}

std::int64_t read_int(const std::string& text) {
  if (const auto v = plain_int(text)) return *v;
  return to_int(text);
}

constexpr const char* kColumnNames[] = {"time stamp",      "open",  "high", "low", "close",
                                        "weightedAverage", "volume"};

double number_field(const CandleFileRow& row, std::size_t index, std::size_t field, const RowLines* where) {
  const double v = candle_number(row, index, field, where);
  if (!std::isfinite(v)) {
    throw CandleFileError(pyfmt("{}: the {} {} is not a finite number", row_place(index, where),
                                kColumnNames[field], py_repr(row[field])));
  }
  return v;
}

// The last second of the year 9999: a larger time stamp is no time in seconds
// (milliseconds since 1970 are).
constexpr std::int64_t kLastSecond = 253402300799;

bool is_candle_file_header(const internal::CsvRow& row) {
  static const std::vector<std::string> names = split(kCandleFileHeader, ",");
  if (row.size() != names.size()) return false;
  // A spreadsheet may save the file with a byte-order mark before the header.
  if (without_utf8_bom(row[0]) != names[0]) return false;
  return std::equal(row.begin() + 1, row.end(), names.begin() + 1);
}

// The first line is the header, or a candle of a file without header (not
// used, as any first line, which is said); anything else names columns the
// reader would read by their place as others, and is refused. Empty lines
// alone need no header.
void check_first_line(const std::vector<internal::CsvRow>& rows, const std::string& name) {
  const internal::CsvRow& first = rows.front();
  if (is_candle_file_header(first)) return;
  if (const auto t = time_if_whole(first)) {
    print(
        pyfmt("  Warning - candle file '{}' has no header: its first line, a candle at {}, was not used "
              "(line 1 of a candle file is its header {})",
              strip_control(name), *t, kCandleFileHeader));
    return;
  }
  if (first.empty() &&
      std::all_of(rows.begin(), rows.end(), [](const internal::CsvRow& r) { return r.empty(); }))
    return;
  std::string shown = strip_control(join(first, ","));
  if (shown.size() > 200) shown = shown.substr(0, 200) + "...";
  throw CandleFileError(
      pyfmt("candle file '{}': line 1 is {}, not the header {}: the columns of a candle "
            "file are read by their place, under this header and in this order",
            strip_control(name), first.empty() ? "empty" : "'" + shown + "'", kCandleFileHeader));
}

// The file's rows do not cover the span. When the rows themselves are the
// cause, that is an error saying what is wrong, not "too few candles": the
// download would fetch candles around rows of the wrong unit (their order is
// keep_rows_in_order's). Time stamps that do not read are left to the steps
// that read them.
void refuse_rows_at_fault(const LoadedCandles& loaded, std::int64_t period_secs) {
  const CandleFileRows& rows = loaded.data;
  for (const std::size_t i : {std::size_t{0}, rows.size() - 1}) {
    const auto t = time_if_whole(rows[i]);
    if (!t) continue;
    if (*t < 0 || *t > kLastSecond)
      throw CandleFileError(
          pyfmt("{}: the time stamp {} is no time in seconds from 1970 to 9999{}: a candle file "
                "holds the candles' start times in seconds",
                row_place(i, &loaded.where), *t, *t > kLastSecond ? " (milliseconds?)" : ""));
    if (period_secs > 0 && *t % period_secs != 0)
      throw CandleFileError(
          pyfmt("{}: the time stamp {} is not on the grid of {}-second candles (a whole multiple "
                "of {} seconds): a candle file holds the candles' start times in seconds",
                row_place(i, &loaded.where), *t, period_secs, period_secs));
  }
}

}  // namespace

std::string row_place(std::size_t index, const RowLines* where) {
  if (where == nullptr || index >= where->lines.size()) return pyfmt("candle data row {}", index);
  return pyfmt("candle file '{}', line {}", strip_control(where->file), where->lines[index]);
}

namespace {

// Why a candle cannot be (a high below its low, open or close, a low above
// its open or close, a negative volume), or "".
std::string impossible_why(double open, double high, double low, double close, double volume) {
  if (high < low) return pyfmt("its high {} is below its low {}", high, low);
  if (high < open) return pyfmt("its high {} is below its open {}", high, open);
  if (high < close) return pyfmt("its high {} is below its close {}", high, close);
  if (low > open) return pyfmt("its low {} is above its open {}", low, open);
  if (low > close) return pyfmt("its low {} is above its close {}", low, close);
  if (volume < 0) return pyfmt("its volume {} is negative", volume);
  return "";
}

// The impossible candles of a file's span, named once: the first with its
// line, and how many more there are. The backtest runs on them as they are
// (its figures are the file's), but a file that says so is a broken one.
class ImpossibleCandles {
 public:
  template <class Place>
  void check(double open, double high, double low, double close, double volume, Place place) {
    const std::string why = impossible_why(open, high, low, close, volume);
    if (why.empty()) return;
    if (count_++ == 0) first_ = place() + ": " + why;
  }
  void warn() const {
    if (count_ == 0) return;
    print(pyfmt("  Warning - {}{}", first_,
                count_ > 1 ? pyfmt(" (and {} more impossible candles in the span)", count_ - 1) : ""));
  }

 private:
  std::size_t count_ = 0;
  std::string first_;
};

}  // namespace

std::optional<std::int64_t> time_if_whole(const CandleFileRow& row) {
  if (row.empty()) return std::nullopt;
  if (const auto v = plain_int(row[0])) return v;
  try {
    return to_int(row[0]);
  } catch (const ConversionError&) {
    return std::nullopt;
  }
}

std::int64_t candle_time(const CandleFileRow& row, std::size_t index, const RowLines* where) {
  if (row.empty()) throw CandleFileError(pyfmt("{} has no time stamp", row_place(index, where)));
  try {
    return read_int(row[0]);
  } catch (const ConversionError&) {
    // Quoted as Python's repr() writes it: a NUL or another control byte in
    // the field is shown escaped, not dropped from what the file holds.
    throw CandleFileError(
        pyfmt("{}: the time stamp {} is not a whole number", row_place(index, where), py_repr(row[0])));
  }
}

double candle_number(const CandleFileRow& row, std::size_t index, std::size_t field, const RowLines* where) {
  try {
    return read_float(row.at(field));
  } catch (const ConversionError&) {
    throw CandleFileError(pyfmt("{}: the {} {} is not a number", row_place(index, where),
                                field < std::size(kColumnNames) ? kColumnNames[field] : "field",
                                py_repr(row[field])));
  }
}

namespace {

// A row whose time lies ahead of the next two rows' while the row before
// lies behind the next one (a typo weeks ahead, a time in milliseconds): the
// row that is out of place is this one, not the next.
bool out_of_order(double before, double t, double next, double after_next) {
  return before < next && next < t && after_next < t;
}

// Every row comes after the row before it, each candle once, wherever it
// stands (in the span, before or after it, in a file that covers the span or
// not): a row whose time is not after the one before is refused, named by
// its line, with its time and the row before; a typo ahead of its neighbours
// is named itself. A row that repeats the row before exactly is the same
// candle written twice: it is left out, and one warning names the first such
// line with the count of the others. Rows whose time does not read are named
// where they are read, and stand outside the order.
void keep_rows_in_order(LoadedCandles& loaded) {
  CandleFileRows& rows = loaded.data;
  std::vector<std::size_t>& lines = loaded.where.lines;
  std::vector<std::optional<std::int64_t>> times(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) times[i] = time_if_whole(rows[i]);
  // The kept rows move to the front: rows [0, kept) and their times.
  std::size_t kept = 0;
  std::size_t repeats = 0;
  std::string first_repeat;
  std::optional<std::size_t> last;  // the kept row with the last time that reads
  std::optional<std::size_t> before_last;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (times[i] && last && *times[i] <= *times[*last]) {
      const std::int64_t t = *times[i], previous = *times[*last];
      if (rows[i] == rows[*last]) {
        if (repeats++ == 0)
          first_repeat = pyfmt("candle file '{}', line {} repeats line {} exactly",
                               strip_control(loaded.where.file), lines[i], lines[*last]);
        continue;
      }
      const std::optional<std::int64_t> after_next =
          i + 1 < rows.size() ? times[i + 1] : std::optional<std::int64_t>();
      if (before_last && after_next &&
          out_of_order(static_cast<double>(*times[*before_last]), static_cast<double>(previous),
                       static_cast<double>(t), static_cast<double>(*after_next)))
        throw CandleFileError(
            pyfmt("{}: the time stamp {} lies after the next rows' ({} on the next) - a row out of order (a "
                  "typo, or "
                  "a time in milliseconds?): correct or remove it",
                  row_place(*last, &loaded.where), previous, t));
      if (t == previous)
        throw CandleFileError(pyfmt(
            "{}: the time stamp {} ({}) is that of line {} again, with other values: a candle file holds "
            "each candle once (a file written in local time repeats an hour where the clocks go back) - "
            "correct or remove one of them",
            row_place(i, &loaded.where), t, format_localtime(t, "%d-%m-%Y %H:%M"), lines[*last]));
      throw CandleFileError(pyfmt(
          "{}: the rows go back in time from this line ({} after {} on line {}): a candle file lists its "
          "candles oldest first",
          row_place(i, &loaded.where), t, previous, lines[*last]));
    }
    if (kept != i) {
      rows[kept] = std::move(rows[i]);
      lines[kept] = lines[i];
      times[kept] = times[i];
    }
    if (times[kept]) {
      before_last = last;
      last = kept;
    }
    ++kept;
  }
  rows.resize(kept);
  lines.resize(kept);
  if (repeats > 0)
    print(pyfmt("  Warning - {}: skipped{}", first_repeat,
                repeats > 1 ? pyfmt(" (and {} more exact repeats of the line before)", repeats - 1) : ""));
}

}  // namespace

LoadedCandles load_candle_text(std::string_view text, const std::string& name, double ts_start, double ts_end,
                               std::int64_t period_secs) {
  LoadedCandles out;
  out.where.file = name;
  std::vector<internal::CsvRow> rows;
  std::vector<std::size_t> row_lines;
  try {
    rows = internal::parse_csv(text, internal::CsvLimits{}, name, &row_lines);
  } catch (const internal::CsvError& e) {
    throw CandleFileError(e.what());
  }
  if (rows.empty()) return out;
  // Line 1 is not read as a candle, whatever it holds; the header's number
  // of fields is every candle's: a row with more or fewer (say, a decimal
  // comma) would be read shifted.
  check_first_line(rows, name);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    if (!rows[r].empty() && rows[r].size() != kCandleFileColumns)
      throw CandleFileError(pyfmt("candle file '{}', line {}: {} fields where the header {} has {}",
                                  strip_control(name), row_lines[r], rows[r].size(), kCandleFileHeader,
                                  kCandleFileColumns));
  }
  rows.erase(rows.begin());
  if (rows.size() <= 1) return out;
  const std::size_t lines = rows.size();
  out.data.reserve(rows.size());
  out.where.lines.reserve(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].empty()) continue;
    out.data.push_back(std::move(rows[r]));
    out.where.lines.push_back(row_lines[r + 1]);
  }
  keep_rows_in_order(out);
  print(pyfmt("  loaded {} prices data from '{}'", out.data.size(), name));
  if (!out.data.empty() && static_cast<double>(candle_time(out.data.front(), 0, &out.where)) <= ts_start &&
      static_cast<double>(candle_time(out.data.back(), out.data.size() - 1, &out.where)) >= ts_end) {
    out.flg_download = 0;
    return out;
  }
  if (!out.data.empty()) refuse_rows_at_fault(out, period_secs);
  print(pyfmt("  file '{}' has too few candles ({})", name, lines));
  return out;
}

namespace {

// The first folder of `name`'s path that is something else (a file), for the
// system's "Not a directory".
std::string first_non_folder(const std::string& name) {
  fs::path so_far;
  for (const fs::path& part : fs::path(name).parent_path()) {
    so_far /= part;
    std::error_code ec;
    const fs::file_status st = fs::status(so_far, ec);
    if (fs::exists(st) && !fs::is_directory(st)) return so_far.string();
  }
  return {};
}

// The file's text under its lower-cased name; no value (and the message) when
// there is no such file. A name that cannot be looked up for another reason
// (a folder of its path that is a file, or one the user may not search) is
// an error with the system's reason, not a missing file.
std::optional<std::string_view> find_candle_file(const std::string& name, ReadBuffer& buffer) {
  if (dbg_module >= 4) print(pyfmt("  looking for file '{}'", name));
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) {
    const int err = errno;
    if (err == ENOENT) {
      print(pyfmt("  file '{}' not found", name));
      return std::nullopt;
    }
    std::string why = std::generic_category().message(err);
    if (const std::string file = err == ENOTDIR ? first_non_folder(name) : ""; !file.empty())
      why = pyfmt("'{}' is not a folder ({})", strip_control(file), why);
    throw CandleFileError(pyfmt("candle file '{}' cannot be read: {}", strip_control(name), why));
  }
  return read_candle_file(name, buffer);
}

}  // namespace

LoadedCandles qz_loadcandledata(const std::string& datafilename, double ts_start, double ts_end,
                                std::int64_t period_secs) {
  const std::string name = to_lower(datafilename);
  ReadBuffer buffer;
  const auto text = find_candle_file(name, buffer);
  if (!text) return {};
  return load_candle_text(*text, name, ts_start, ts_end, period_secs);
}

ConvertedCandles qz_convertcandles(const CandleFileRows& data_in, double ts_start, double ts_end,
                                   const RowLines* where) {
  ConvertedCandles out;
  out.data_usdt.reserve(data_in.size());
  out.data_btc.reserve(data_in.size());
  std::optional<std::size_t> before;
  ImpossibleCandles impossible;
  for (std::size_t i = 0; i < data_in.size(); ++i) {
    const CandleFileRow& row = data_in[i];
    const auto t = static_cast<double>(candle_time(row, i, where));
    if (t < ts_start) {
      before = i;
      continue;
    }
    if (t > ts_end) break;
    if (row.size() < 7)
      throw CandleFileError(pyfmt("{} has {} fields, not 7", row_place(i, where), row.size()));
    const double time = number_field(row, i, 0, where);
    const double open = number_field(row, i, 1, where);
    const double high = number_field(row, i, 2, where);
    const double low = number_field(row, i, 3, where);
    const double close = number_field(row, i, 4, where);
    const double volume = number_field(row, i, 6, where);
    impossible.check(open, high, low, close, volume, [&] { return row_place(i, where); });
    out.data_usdt.push_back({time, close, volume});
    out.data_btc.push_back({time, open, high, low, close, volume});
  }
  impossible.warn();
  // Rows after the span are not read: a time that does not read there is no
  // error, and no bound.
  // A single row is both bounds.
  for (const bool first : {true, false}) {
    if (data_in.empty()) break;
    const std::size_t i = first ? 0 : data_in.size() - 1;
    ConvertedCandles::Bound& bound = first ? out.first_row : out.last_row;
    bound.line = where != nullptr && i < where->lines.size() ? where->lines[i] : 0;
    try {
      bound.time = static_cast<double>(candle_time(data_in[i], i, where));
    } catch (const CandleFileError&) {
    }
  }
  // Only rows of the span are refused: a row before it whose close does not
  // read is no close to go on from.
  if (before && data_in[*before].size() > 4) {
    try {
      if (const double close = candle_number(data_in[*before], *before, 4, where); std::isfinite(close))
        out.close_before = close;
    } catch (const CandleFileError&) {
    }
  }
  return out;
}

namespace {

// A plain whole-number time stamp without a sign; a signed one (which may be
// "-0") takes the general reader.
std::optional<std::int64_t> plain_time(std::string_view text) {
  if (!text.empty() && text[0] == '-') return std::nullopt;
  return plain_int(text);
}

std::optional<double> plain_price(std::string_view text) {
  const auto v = plain_decimal(text);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// What read_plain_candles() saw of the file besides the rows of the span.
struct PlainFile {
  std::size_t rows = 0;   // the non-empty lines after the header
  std::size_t lines = 0;  // every line after the header
  ConvertedCandles::Bound first, last;
};

// A candle file as the download writes it, read straight into the tables of
// the span (`out`, as qz_convertcandles() fills them, its impossible candles
// into `impossible`): no quote anywhere, every line within the bounded
// reader's limits, the header kCandleFileHeader, every non-empty line after
// it a candle of its eight fields, with a plain time stamp and plain
// decimals, the first candle at or before ts_start. Lines split as parse_csv
// splits them (CR LF, LF or a lone CR). False for anything else, leaving
// part of the rows in `out`: the general reader then reads the file with its
// own messages and errors.
bool read_plain_candles(std::string_view text, const std::string& name, double ts_start, double ts_end,
                        std::int64_t period_secs, ConvertedCandles& out, ImpossibleCandles& impossible,
                        PlainFile& file) {
  if (text.find('"') != std::string_view::npos) return false;
  const internal::CsvLimits limits;
  // The tables are sized once: no more rows than lines, nor (but for rows
  // that repeat a time or lie off the grid) than candle times in the span.
  std::size_t rows = 1;
  for (std::size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', nl + 1)) ++rows;
  if (period_secs > 0) {
    const double span_rows = std::floor((ts_end - ts_start) / static_cast<double>(period_secs)) + 1;
    if (span_rows >= 0 && span_rows < static_cast<double>(rows)) rows = static_cast<std::size_t>(span_rows);
  }
  out.data_usdt.reserve(rows);
  out.data_btc.reserve(rows);
  bool header = true;
  bool past_span = false;  // after the first row past ts_end, rows are only checked
  std::array<std::string_view, 7> f;
  for (std::size_t i = 0; i < text.size();) {
    // The line ends at its first CR or LF (string_view::find looks for one
    // character many bytes at a time).
    std::size_t eol = std::min(text.find('\n', i), text.size());
    eol = std::min(text.substr(0, eol).find('\r', i), eol);
    const std::string_view line = text.substr(i, eol - i);
    i = eol + 1;
    if (eol < text.size() && text[eol] == '\r' && i < text.size() && text[i] == '\n') ++i;
    if (header) {
      // Anything but the header itself is for the general reader to say.
      if (line != kCandleFileHeader) return false;
      header = false;
      continue;
    }
    ++file.lines;
    std::size_t fields = 0;
    for (std::size_t start = 0; !line.empty();) {
      const std::size_t comma = line.find(',', start);
      const std::size_t end = comma == std::string_view::npos ? line.size() : comma;
      if (end - start > limits.max_field_bytes || fields >= limits.max_fields) return false;
      if (fields < f.size()) f[fields] = line.substr(start, end - start);
      ++fields;
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    if (fields == 0) continue;
    if (fields != kCandleFileColumns) return false;
    const auto time = plain_time(f[0]);
    const auto open = plain_price(f[1]);
    const auto high = plain_price(f[2]);
    const auto low = plain_price(f[3]);
    const auto close = plain_price(f[4]);
    const auto volume = plain_price(f[6]);
    if (!time || !open || !high || !low || !close || !volume) return false;
    // The time read as a float is the same double as the whole number's.
    const auto t = static_cast<double>(*time);
    // A row not after the one before is for the general reader to name (or
    // to skip, when it repeats it exactly).
    if (file.rows > 0 && !(t > *file.last.time)) return false;
    const std::size_t line_no = file.lines + 1;
    if (file.rows++ == 0) {
      // A file that starts after ts_start does not cover the span.
      if (!(t <= ts_start)) return false;
      file.first = {t, line_no};
    }
    file.last = {t, line_no};
    if (past_span) continue;
    if (t < ts_start) {
      out.close_before = *close;
      continue;
    }
    if (t > ts_end) {
      past_span = true;
      continue;
    }
    impossible.check(*open, *high, *low, *close, *volume,
                     [&] { return pyfmt("candle file '{}', line {}", strip_control(name), line_no); });
    out.data_usdt.push_back({t, *close, *volume});
    out.data_btc.push_back({t, *open, *high, *low, *close, *volume});
  }
  return !header;
}

}  // namespace

LoadedCandleNumbers load_candle_numbers(std::string_view text, const std::string& name, double ts_start,
                                        double ts_end, std::int64_t period_secs) {
  LoadedCandleNumbers out;
  PlainFile file;
  ImpossibleCandles impossible;
  if (read_plain_candles(text, name, ts_start, ts_end, period_secs, out.converted, impossible, file) &&
      file.lines > 1 && file.rows > 0 && *file.last.time >= ts_end) {
    print(pyfmt("  loaded {} prices data from '{}'", file.rows, name));
    out.flg_download = 0;
    impossible.warn();
    out.converted.first_row = file.first;
    out.converted.last_row = file.last;
    return out;
  }
  out.converted = ConvertedCandles{};
  LoadedCandles loaded = load_candle_text(text, name, ts_start, ts_end, period_secs);
  out.flg_download = loaded.flg_download;
  if (loaded.flg_download == 0) {
    out.converted = qz_convertcandles(loaded.data, ts_start, ts_end, &loaded.where);
  } else {
    out.data = std::move(loaded.data);
    out.where = std::move(loaded.where);
  }
  return out;
}

namespace {

// qz_loadcandlenumbers() with the reader's buffer.
LoadedCandleNumbers load_candle_file(const std::string& datafilename, double ts_start, double ts_end,
                                     std::int64_t period_secs, ReadBuffer& buffer) {
  const std::string name = to_lower(datafilename);
  const auto text = find_candle_file(name, buffer);
  if (!text) return {};
  return load_candle_numbers(*text, name, ts_start, ts_end, period_secs);
}

}  // namespace

LoadedCandleNumbers qz_loadcandlenumbers(const std::string& datafilename, double ts_start, double ts_end,
                                         std::int64_t period_secs) {
  ReadBuffer buffer;
  return load_candle_file(datafilename, ts_start, ts_end, period_secs, buffer);
}

std::vector<CandleFileRead> read_candle_files(const std::vector<std::string>& datafilenames, double ts_start,
                                              double ts_end, int threads, std::int64_t period_secs) {
  std::vector<CandleFileRead> reads(datafilenames.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    ReadBuffer buffer;  // this thread's, from file to file
    for (std::size_t i = next++; i < reads.size(); i = next++) {
      CandleFileRead& r = reads[i];
      ScopedPrintCapture capture(r.output);
      try {
        r.loaded = load_candle_file(datafilenames[i], ts_start, ts_end, period_secs, buffer);
      } catch (...) {
        r.error = std::current_exception();
      }
    }
  };
  // This thread reads too, so at most threads - 1 more, and no more than files.
  const std::size_t helpers =
      std::min(static_cast<std::size_t>(std::max(threads, 1)) - 1, reads.size() > 0 ? reads.size() - 1 : 0);
  std::vector<std::thread> pool;
  pool.reserve(helpers);
  for (std::size_t k = 0; k < helpers; ++k) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the threads that did start, and this one, read the rest
    }
  }
  work();
  for (auto& t : pool) t.join();
  return reads;
}

}  // namespace qz::backtest
