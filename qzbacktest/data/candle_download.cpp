#include "qzbacktest/data/candle_download.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include "qzbacktest/system_reason.h"
#include "qzhelper/console.h"
#include "qzhelper/csv_table.h"
#include "qzhelper/localtime.h"
#include "qzhelper/pricehistory.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz::backtest {

namespace {

// The number of candles from a to b, both included.
std::int64_t candle_count(double a, double b, std::int64_t period_secs) {
  return static_cast<std::int64_t>((b - a) / static_cast<double>(period_secs)) + 1;
}

CandleFileRows fetch(const std::string& coin, const std::string& market, const std::string& interval,
                     std::int64_t count, std::int64_t end, std::int64_t period_secs,
                     const std::string& cc_key, DownloadRun& run) {
  CandleFileRows rows;
  if (run.unreachable) return rows;
  print(pyfmt("  trying to download {} candles", count + 1));
  PriceHistoryFetch fetched =
      hlpr_cc_fetchallprices(coin, market, "", interval, count, end, period_secs, cc_key);
  if (fetched.unreachable) {
    run.unreachable = true;
    print("  the price service could not be reached: no further downloads in this run");
  }
  for (const CandleRow& c : fetched.rows) {
    rows.push_back({std::to_string(c.time), py_float_repr(c.open), py_float_repr(c.high),
                    py_float_repr(c.low), py_float_repr(c.close), py_float_repr(c.volume)});
  }
  return rows;
}

// Keeps each row that comes at least one candle after the row kept before it.
// An unreadable time stamp ends the pass with four lines; the rows stay as
// they are then.
void continuity_pass(CandleFileRows& data, std::int64_t period_secs) {
  // Rows [0, kept) are the result so far; `src` is the next row to look at.
  std::size_t kept = 1;
  std::size_t src = 1;
  try {
    std::int64_t timestamp_next = candle_time(data[0], 0) + period_secs;
    for (; src < data.size(); ++src) {
      const std::int64_t t = candle_time(data[src], kept);
      if (t < timestamp_next) continue;
      if (t > timestamp_next) {
        print(pyfmt("  gap at {0:d}: old {1:d}, now {2:d} ...", kept, candle_time(data[kept - 1], kept - 1),
                    t));
      }
      timestamp_next = t + period_secs;
      if (kept != src) data[kept] = std::move(data[src]);
      ++kept;
    }
  } catch (const CandleFileError& e) {
    print(pyfmt("qz_downloadcandles(): Exception in data row {}", kept));
    print(strip_control(src < data.size() ? "[" + join(data[src], ", ") + "]" : "[]"));
    print("CandleFileError");
    print(e.what());
  }
  // After an error the rows from `src` on stay as they were.
  if (kept < src) {
    std::move(data.begin() + static_cast<std::ptrdiff_t>(src), data.end(),
              data.begin() + static_cast<std::ptrdiff_t>(kept));
    data.resize(data.size() - (src - kept));
  }
}

// What the file line of a row is made of: six fields or more, the time
// stamp, the four prices. Errors name the row by row_place().
struct WrittenRow {
  std::int64_t time;
  double open, high, low, close;
};
WrittenRow written_row(const CandleFileRow& row, std::size_t index, const RowLines* where) {
  if (row.size() < 6)
    throw CandleFileError(pyfmt("{} has {} fields, not 6", row_place(index, where), row.size()));
  return {candle_time(row, index, where), candle_number(row, index, 1, where),
          candle_number(row, index, 2, where), candle_number(row, index, 3, where),
          candle_number(row, index, 4, where)};
}

// Puts the new weighted average into field 5 (the old field 5 moves to the
// end) and gives the file line.
std::string file_line(CandleFileRow& row, std::size_t index) {
  const auto [mytime, open, high, low, close] = written_row(row, index, nullptr);
  const std::string mydate = format_localtime(mytime, "%Y-%m-%d_%H:%M:%S");
  const double wa = (((open + high) + low) + 2 * close) / 5;
  row.push_back(row[5]);
  row[5] = py_float_repr(wa);
  std::string line = std::to_string(mytime);
  for (std::size_t f = 1; f <= 6; ++f) line += "," + csv_field(row[f]);
  return line + "," + mydate + "\r\n";
}

// The whole file through a temporary file in the same folder, which is made
// when missing (one level, as the candle folder "data").
void write_file(const std::string& datafilename, CandleFileRows& data) {
  const std::string tmp = datafilename + ".part";
  const std::filesystem::path folder = std::filesystem::path(datafilename).parent_path();
  std::error_code ec;
  if (!folder.empty() && !std::filesystem::exists(folder, ec)) std::filesystem::create_directory(folder);
  try {
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      if (!out) throw std::runtime_error("cannot create '" + strip_control(tmp) + "': " + system_reason());
      out << kCandleFileHeader << "\r\n";
      for (std::size_t i = 0; i < data.size(); ++i) out << file_line(data[i], i);
      out.flush();
      if (!out) throw std::runtime_error("cannot write '" + strip_control(tmp) + "': " + system_reason());
    }
    std::filesystem::rename(tmp, datafilename);
  } catch (...) {
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    throw;
  }
}

}  // namespace

CandleFileRows qz_downloadcandles(const std::string& pairname, const std::string& datafilename,
                                  CandleFileRows data, double ts_start, double ts_end,
                                  const std::string& interval, std::int64_t period_secs,
                                  const std::string& cc_key, DownloadRun& run, const RowLines* where) {
  if (period_secs < 1) throw std::invalid_argument("qz_downloadcandles(): candle length below one second");
  const bool is_btc = pairname == "BTC/USDT";
  const std::string coin = is_btc ? "BTC" : replace_all(pairname, "/BTC", "");
  const std::string market = is_btc ? "USDT" : "BTC";
  const std::int64_t wanted = candle_count(ts_start, ts_end, period_secs);
  auto cannot_run = [&](const char* why) {
    print(pyfmt("  cannot download the candles of {}: {}", pairname, why));
    run.incomplete.push_back(pairname);
    return std::move(data);
  };
  if (cc_key.empty()) return cannot_run("no price-service key is set (cryptocompare_key in [test])");
  if (run.unreachable) return cannot_run("the price service could not be reached earlier in this run");
  if (where != nullptr) {
    for (std::size_t i = 0; i < data.size(); ++i) written_row(data[i], i, where);
  }

  // The times held before: only rows at other times are new.
  std::unordered_set<std::int64_t> held_times;
  for (const CandleFileRow& row : data) {
    if (const auto t = time_if_whole(row)) held_times.insert(*t);
  }
  if (data.empty()) {
    const std::int64_t count = candle_count(ts_start, ts_end, period_secs);
    data = fetch(coin, market, interval, count, static_cast<std::int64_t>(ts_end), period_secs, cc_key, run);
  } else {
    const std::int64_t first = candle_time(data.front(), 0);
    if (ts_start < static_cast<double>(first)) {
      const std::int64_t ts_end2 = first - period_secs;
      const std::int64_t count = candle_count(ts_start, static_cast<double>(ts_end2), period_secs);
      CandleFileRows earlier = fetch(coin, market, interval, count, ts_end2, period_secs, cc_key, run);
      if (!earlier.empty()) {
        earlier.insert(earlier.end(), std::make_move_iterator(data.begin()),
                       std::make_move_iterator(data.end()));
        data = std::move(earlier);
      }
    }
    const std::int64_t last = candle_time(data.back(), data.size() - 1);
    if (static_cast<double>(last) < ts_end) {
      const std::int64_t count = candle_count(static_cast<double>(last), ts_end, period_secs);
      CandleFileRows later =
          fetch(coin, market, interval, count, static_cast<std::int64_t>(ts_end), period_secs, cc_key, run);
      data.insert(data.end(), std::make_move_iterator(later.begin()), std::make_move_iterator(later.end()));
    }
  }

  if (!data.empty()) {
    continuity_pass(data, period_secs);
    // The file is rewritten only for rows it did not hold: a service out of
    // reach, or one with nothing newer, leaves its bytes and its time (by
    // which the trend caches are judged) as they were.
    const bool brought_new = std::any_of(data.begin(), data.end(), [&](const CandleFileRow& row) {
      const auto t = time_if_whole(row);
      return t && !held_times.contains(*t);
    });
    if (brought_new) {
      write_file(datafilename, data);
      print(pyfmt("  downloaded {} price data and saved to '{}'", data.size(), datafilename));
    } else {
      print(pyfmt("  no new candles downloaded: '{}' is left as it was", datafilename));
    }
  }

  if (static_cast<std::int64_t>(data.size()) < wanted) {
    print(pyfmt("  download failed (got {} candles, expected {})", data.size(), wanted));
  } else {
    print(pyfmt("  downloaded enough candles (got {} of at least {})", data.size(), wanted));
  }
  // Complete is what the file reader takes without a download: rows from
  // ts_start to ts_end (gaps the service has, too, stay gaps).
  const auto first = data.empty() ? std::nullopt : time_if_whole(data.front());
  const auto last = data.empty() ? std::nullopt : time_if_whole(data.back());
  if (!first || !last || static_cast<double>(*first) > ts_start || static_cast<double>(*last) < ts_end)
    run.incomplete.push_back(pairname);
  return data;
}

}  // namespace qz::backtest
