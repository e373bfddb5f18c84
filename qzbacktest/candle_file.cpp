/*
 * Turns a candle CSV file into numeric rows for a requested time span. The text is read whole,
 * split into rows of strings, relieved of its header and tested for covering the span. Rows stay
 * strings until a separate conversion parses the fields of those inside the span. Bad content
 * surfaces as CandleFileError, while a file that does not exist gives an empty result. Rows must
 * ascend in time, because the coverage test and the conversion both rely on that order.
 */
#include "qzbacktest/candle_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "qzbacktest/internal/csv_text.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz::backtest {

namespace fs = std::filesystem;

std::string read_candle_file(const std::string& name) {
  std::error_code ec;
  // The error_code overload lets a missing or unreadable file end in CandleFileError instead of a
  // filesystem exception, and the size limit is applied before memory is allocated for the text.
  const auto size = fs::file_size(name, ec);
  if (ec) throw CandleFileError(pyfmt("candle file '{}' cannot be read: {}", strip_control(name), ec.message()));
  if (size > kMaxCandleFileBytes) {
    throw CandleFileError(pyfmt("candle file '{}' is larger than {} bytes", strip_control(name), kMaxCandleFileBytes));
  }
  std::ifstream in(name, std::ios::binary);
  if (!in) throw CandleFileError(pyfmt("candle file '{}' cannot be opened", strip_control(name)));
  std::string text;
  text.resize(static_cast<std::size_t>(size));
  in.read(text.data(), static_cast<std::streamsize>(size));
  // gcount() is what really arrived: if the file shrank after its size was taken, the text is cut
  // here instead of ending in zero bytes. Such a short read sets eofbit and failbit but not
  // badbit, so the next check lets it pass.
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) throw CandleFileError(pyfmt("candle file '{}' cannot be read", strip_control(name)));
  return text;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The candle files hold plain decimals ("0.026475", "1582675200"); these read
// them without the copies to_float() and to_int() make. Anything else (blanks,
// exponents, underscores, "inf", "nan", very long digit runs, errors) goes to
// those, so values and messages stay exactly theirs.
double read_float(const std::string& text) {
  std::size_t pos = !text.empty() && text[0] == '-' ? 1 : 0;
  std::size_t digits = 0;
  bool point = false;
  for (std::size_t k = pos; k < text.size(); ++k) {
    if (is_digit(text[k])) {
      ++digits;
    } else if (text[k] == '.' && !point) {
      point = true;
    } else {
      return to_float(text);
    }
  }
  double v = 0.0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data() + pos, end, v);
  // The loop lets "", "-" and "." through, and the digit count catches them here. For "-1.5" the
  // parse starts at "1.5" and the sign is put back afterwards.
  if (digits == 0 || ec != std::errc() || p != end) return to_float(text);
  return pos == 1 ? -v : v;
}

std::int64_t read_int(const std::string& text) {
  const std::size_t pos = !text.empty() && text[0] == '-' ? 1 : 0;
  const std::size_t digits = text.size() - pos;
  // 18 digits always fit into 64 bits.
  if (digits == 0 || digits > 18 ||
      !std::all_of(text.begin() + static_cast<std::ptrdiff_t>(pos), text.end(), is_digit))
    return to_int(text);
  std::int64_t v = 0;
  // The result needs no check: only 1 to 18 digits get this far, so the parse can neither stop
  // early nor overflow.
  std::from_chars(text.data() + pos, text.data() + text.size(), v);
  return pos == 1 ? -v : v;
}

// The caller must have checked that the row holds this field; index and what serve only the
// messages.
double number_field(const CandleFileRow& row, std::size_t index, std::size_t field, const char* what) {
  double v = 0.0;
  try {
    v = read_float(row[field]);
  } catch (const ConversionError&) {
    throw CandleFileError(
        pyfmt("candle data row {}: the {} '{}' is not a number", index, what, strip_control(row[field])));
  }
  if (!std::isfinite(v)) {
    throw CandleFileError(pyfmt("candle data row {}: the {} '{}' is not a finite number", index, what,
                                strip_control(row[field])));
  }
  return v;
}

}  // namespace

std::int64_t candle_time(const CandleFileRow& row, std::size_t index) {
  if (row.empty()) throw CandleFileError(pyfmt("candle data row {} has no time stamp", index));
  try {
    return read_int(row[0]);
  } catch (const ConversionError&) {
    throw CandleFileError(
        pyfmt("candle data row {}: the time stamp '{}' is not a whole number", index, strip_control(row[0])));
  }
}

LoadedCandles load_candle_text(std::string_view text, const std::string& name, double ts_start, double ts_end) {
  LoadedCandles out;
  std::vector<internal::CsvRow> rows;
  try {
    rows = internal::parse_csv(text, internal::CsvLimits{}, name);
  } catch (const internal::CsvError& e) {
    throw CandleFileError(e.what());
  }
  if (!rows.empty()) rows.erase(rows.begin());  // the header, whatever it holds
  if (rows.size() <= 1) return out;
  const std::size_t lines = rows.size();
  out.data.reserve(rows.size());
  for (auto& r : rows) {
    // With empty rows dropped, front() and back() below both have a time stamp field.
    if (!r.empty()) out.data.push_back(std::move(r));
  }
  print(pyfmt("  loaded {} prices data from '{}'", out.data.size(), name));
  try {
    // Only the first and last rows are compared, so gaps between them go unnoticed. Rows from 1000
    // to 5000 cover a span of 2000 to 4000, but not one of 2000 to 6000.
    if (!out.data.empty() && static_cast<double>(candle_time(out.data.front(), 0)) <= ts_start &&
        static_cast<double>(candle_time(out.data.back(), out.data.size() - 1)) >= ts_end) {
      out.flg_download = 0;
      return out;
    }
  } catch (const CandleFileError& e) {
    // candle_time() knows just the row index, so the file name is added here.
    throw CandleFileError(pyfmt("candle file '{}': {}", strip_control(name), e.what()));
  }
  print(pyfmt("  file '{}' has too few candles ({})", name, lines));
  return out;
}

LoadedCandles qz_loadcandledata(const std::string& datafilename, double ts_start, double ts_end) {
  const std::string name = to_lower(datafilename);
  if (dbg_module >= 4) print(pyfmt("  looking for file '{}'", name));
  std::error_code ec;
  // exists() returns false when the lookup itself fails, so that case also counts as not found.
  if (!fs::exists(name, ec)) {
    print(pyfmt("  file '{}' not found", name));
    return {};
  }
  return load_candle_text(read_candle_file(name), name, ts_start, ts_end);
}

ConvertedCandles qz_convertcandles(const CandleFileRows& data_in, double ts_start, double ts_end) {
  ConvertedCandles out;
  out.data_usdt.reserve(data_in.size());
  out.data_btc.reserve(data_in.size());
  for (std::size_t i = 0; i < data_in.size(); ++i) {
    const CandleFileRow& row = data_in[i];
    const auto t = static_cast<double>(candle_time(row, i));
    if (t < ts_start) continue;
    // Both bounds are inclusive: for a span of 100 to 300, times 50, 100, 300, 400 keep 100 and
    // 300. Rows after the first one past the end are not even checked.
    if (t > ts_end) break;
    if (row.size() < 7) throw CandleFileError(pyfmt("candle data row {} has {} fields, not 7", i, row.size()));
    const double time = number_field(row, i, 0, "time stamp");
    const double open = number_field(row, i, 1, "open");
    const double high = number_field(row, i, 2, "high");
    const double low = number_field(row, i, 3, "low");
    const double close = number_field(row, i, 4, "close");
    const double volume = number_field(row, i, 6, "volume");
    out.data_usdt.push_back({time, close, volume});
    out.data_btc.push_back({time, open, high, low, close, volume});
  }
  return out;
}

}  // namespace qz::backtest
