#include "qzbacktest/data/price_matrix.h"

#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

#include "qzhelper/console.h"
#include "qzhelper/localtime.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz::backtest {

namespace {

double close_of(const FlatRow& row, std::size_t j) {
  if (row.size() < 2) throw std::invalid_argument(pyfmt("qz_addprices(): data row {} has no close", j));
  return row[1];
}

std::int64_t time_of(const FlatRow& row, std::size_t j) {
  // Whole seconds far beyond any candle time would not convert.
  if (row.empty() || !std::isfinite(row[0]) || std::fabs(row[0]) > 1e15) {
    throw std::invalid_argument(pyfmt("qz_addprices(): data row {} has no usable time", j));
  }
  return static_cast<std::int64_t>(row[0]);
}

// "1606716000 (30-11-2020 06:00)": a matrix row's time in seconds, as the
// candle files hold it, and as a local date, as the test dates are written.
std::string time_and_date(double time) {
  const auto t = static_cast<std::int64_t>(time);
  return pyfmt("{} ({})", t, format_localtime(t, "%d-%m-%Y %H:%M"));
}

void reject(PriceData& data, const std::string& pairname) {
  print(pyfmt("  discarding {} ...", pairname));
  print(pyfmt("  {} keeps its place with zero prices and is not traded in any run", pairname));
  data.rejected.insert(pairname);
  data.last_candle_row.erase(pairname);
}

// Where each candle goes: its matrix row, or -1 for a candle left out (before
// row 0 or past the last row, or off the candle grid). Reports the off-grid
// candles one by one and counts those outside the matrix. Candles come in
// time order, each once, as the candle reader hands them on (it refuses a
// file whose rows are not): a row that repeats a time or goes back in time
// is an error, never a candle quietly left out.
struct Placement {
  std::vector<std::int64_t> row_of;
  std::int64_t outside = 0;
};

Placement place_rows(const PriceMatrix& m, std::int64_t period, const std::string& pairname,
                     const CandleRows& rows) {
  const std::int64_t nrows = m.rows();
  const std::int64_t t0 = nrows > 0 ? static_cast<std::int64_t>(m(0, 0)) : 0;
  Placement p;
  p.row_of.assign(rows.size(), -1);
  std::optional<std::int64_t> last_time;
  for (std::size_t j = 0; j < rows.size(); ++j) {
    const std::int64_t t = time_of(rows[j], j);
    close_of(rows[j], j);
    if (last_time && t <= *last_time)
      throw std::invalid_argument(
          pyfmt("qz_addprices(): the candles of {} are not in time order: data row {} at {} comes after {}",
                pairname, j, t, *last_time));
    last_time = t;
    const std::int64_t offset = t - t0;
    // Floor division: a candle before row 0 gets a negative row.
    std::int64_t r = offset / period;
    if (offset % period != 0 && offset < 0) --r;
    if (r < 0 || r >= nrows) {
      ++p.outside;
      continue;
    }
    if (offset % period != 0) {
      print(pyfmt("ERROR - timestamp of {0:10s} is differing for line {1} (expected {2}, got {3})", pairname,
                  j, static_cast<std::int64_t>(m(r, 0)), t));
      continue;
    }
    p.row_of[j] = r;
  }
  return p;
}

// The close that fills the rows before the pair's first placed candle: the
// close of its candle before row 0, when that row holds no candle of its own.
std::optional<double> leading_fill(const PriceData& data, const std::string& pairname,
                                   const Placement& placement) {
  const auto before = data.close_before.find(pairname);
  if (before == data.close_before.end() || !(before->second > 0)) return std::nullopt;
  for (const std::int64_t r : placement.row_of)
    if (r >= 0) return r > 0 ? std::optional<double>(before->second) : std::nullopt;
  return std::nullopt;
}

// The screen, over the closes that go into the matrix, in matrix order (a
// leading fill first): true when they may be stored.
bool screen(PriceData& data, const std::string& pairname, const CandleRows& rows, const Placement& placement,
            std::optional<double> fill) {
  double factor_max = 1.0;
  bool first_zeros = !fill;
  std::optional<double> val_old = fill;
  for (std::size_t j = 0; j < rows.size(); ++j) {
    if (placement.row_of[j] < 0) continue;
    const double val_new = close_of(rows[j], j);
    if (!val_old) val_old = val_new;  // the first close is compared with itself
    if (val_new > 0) first_zeros = false;
    if (!first_zeros && val_new == 0) {
      print(
          pyfmt("  ERROR in {} - unexpected zero values gap at timestamp {}", pairname, time_of(rows[j], j)));
      reject(data, pairname);
      return false;
    }
    const bool fall = *val_old > 0 && val_new / *val_old < 0.2;
    const bool rise = !fall && val_new > 0 && *val_old > 0 && *val_old / val_new < 0.2;
    if (fall || rise) {
      print(pyfmt("  ERROR in {0:s} - extrem price change at timestamp {1:d} (factor {2:3.1})", pairname,
                  time_of(rows[j], j), fall ? *val_old / val_new : val_new / *val_old));
      print(pyfmt("  close price before {}, now {}", *val_old, val_new));
      reject(data, pairname);
      return false;
    }
    if (*val_old > 0 && val_new > 0) {
      const double factor = val_new > *val_old ? val_new / *val_old : *val_old / val_new;
      if (factor > factor_max) factor_max = factor;
    }
    val_old = val_new;
  }
  print(pyfmt("  max price change factor is {0:4.2f}", factor_max));
  return true;
}

// [time, open, high, low, close, volume]
constexpr std::size_t kFullWidth = 6;

// The pair's full-price rows, laid out in the table its candles were read
// into, which moves from data.candledata_btc to data.fullprices_btc: a year
// of candles is not copied a second time. Row r holds what matrix row r
// holds: placed[r] is the position in `rows` of the candle that went into
// matrix row r, -1 for a row without its own candle; such a row (and one
// whose candle the table lacks) gets a flat candle at the matrix close and
// volume, read from the pair's final matrix columns. A pair listed twice
// keeps the rows of its first place (its columns hold the same).
void store_fullprices(PriceData& data, const std::string& pairname, std::size_t i,
                      const std::vector<std::int64_t>& placed) {
  auto full = data.candledata_btc.find(pairname);
  if (full == data.candledata_btc.end()) return;
  CandleRows table = std::move(full.value());
  data.candledata_btc.erase(full);
  if (table.width() != kFullWidth) {
    // Rows made by hand may be wider: their first six values.
    CandleRows narrow(kFullWidth);
    narrow.reserve(table.size());
    for (const FlatRow row : table) narrow.push_back(row.begin(), kFullWidth);
    table = std::move(narrow);
  }
  data.fullprices_group.insert_or_assign(pairname, i);
  const RowsView usdt_side = *data.fullprices(pairname);
  const std::size_t candles = table.size();
  auto own = [&](std::size_t r) { return placed[r] >= 0 && static_cast<std::size_t>(placed[r]) < candles; };
  auto move_row = [&](std::size_t from, std::size_t to) {
    if (from == to) return;
    for (std::size_t k = 0; k < kFullWidth; ++k) table.value(to, k) = table.value(from, k);
  };
  // The placed candles to the front, in matrix order: the k-th of them
  // stands at position k or later, so none is overwritten before it moves.
  std::size_t kept = 0;
  for (std::size_t r = 0; r < placed.size(); ++r)
    if (own(r)) move_row(static_cast<std::size_t>(placed[r]), kept++);
  // Then each to its matrix row, from the last: the k-th goes to row k or
  // later, over rows already moved or free.
  table.resize(usdt_side.size());
  for (std::size_t r = usdt_side.size(); r-- > 0;) {
    if (own(r)) {
      move_row(--kept, r);
    } else {
      const double close = usdt_side(r, 1);
      const double row[kFullWidth] = {usdt_side(r, 0), close, close, close, close, usdt_side(r, 2)};
      for (std::size_t k = 0; k < kFullWidth; ++k) table.value(r, k) = row[k];
    }
  }
  data.fullprices_btc.insert_or_assign(pairname, std::move(table));
}

}  // namespace

void qz_createtimestamps(PriceData& data, double startdate, std::int64_t arraysize,
                         std::int64_t period_secs) {
  if (arraysize < 0 || arraysize > data.coinprices.rows() || data.coinprices.cols() < 1) {
    throw std::invalid_argument(pyfmt("qz_createtimestamps(): {} rows asked for, the matrix has {}",
                                      arraysize, data.coinprices.rows()));
  }
  for (std::int64_t r = 0; r < arraysize; ++r) {
    data.coinprices(r, 0) = startdate + static_cast<double>(r * period_secs);
  }
}

void qz_addprices(PriceData& data, const std::string& pairname, std::size_t i, const CandleRows& rows) {
  PriceMatrix& m = data.coinprices;
  if (col_volume(i) >= m.cols()) {
    throw std::out_of_range(pyfmt("qz_addprices(): pair index {} has no columns in the price matrix", i));
  }
  if (const auto full = data.candledata_btc.find(pairname);
      full != data.candledata_btc.end() && !full->second.empty() && full->second.width() < kFullWidth) {
    throw std::invalid_argument(pyfmt("qz_addprices(): the candle rows of {} have {} values, {} are needed",
                                      pairname, full->second.width(), kFullWidth));
  }
  print(pyfmt("{} - checking and adding candle data", pairname));
  // Matrix row -> the candle of `rows` placed there.
  std::vector<std::int64_t> placed(static_cast<std::size_t>(m.rows()), -1);
  if (rows.empty()) {
    print(pyfmt("  ERROR in {} - no candle data", pairname));
    reject(data, pairname);
    store_fullprices(data, pairname, i, placed);
    return;
  }
  const std::int64_t period = data.period_secs;
  if (period < 1) throw std::invalid_argument("qz_addprices(): the price matrix has no candle length");
  // The screen sees exactly the closes that reach the matrix, so a left-out
  // candle can neither hide a jump nor reject a sound pair.
  const Placement placement = place_rows(m, period, pairname, rows);
  const std::optional<double> fill = leading_fill(data, pairname, placement);
  if (!screen(data, pairname, rows, placement, fill)) {
    store_fullprices(data, pairname, i, placed);
    return;
  }

  std::int64_t count = 0;
  std::int64_t last_row = -1;
  // A leading fill is a gap after the close before row 0.
  double last_close = fill.value_or(0.0);

  // Row r gets `close` and `volume`; the USDT price of a coin comes from
  // column 2 as it stands now.
  auto put = [&](std::int64_t r, double close) {
    m(r, col_btc(i)) = close;
    double close_usdt = close;
    if (i == 0) {
      m(r, 1) = 1.0;
    } else {
      close_usdt = close * m(r, 2);
    }
    m(r, col_usdt(i)) = close_usdt;
  };

  for (std::size_t j = 0; j < rows.size(); ++j) {
    const std::int64_t r = placement.row_of[j];
    if (r < 0) continue;
    const FlatRow row = rows[j];
    if ((last_row >= 0 || fill) && r > last_row + 1) {
      for (std::int64_t g = last_row + 1; g < r; ++g) {
        put(g, last_close);
        m(g, col_volume(i)) = 0.0;
      }
      print(pyfmt("  {} - {} missing candles from {} to {}, filled with the close before", pairname,
                  r - last_row - 1, time_and_date(m(last_row + 1, 0)), time_and_date(m(r - 1, 0))));
    }
    const double close = row[1];
    put(r, close);
    placed[static_cast<std::size_t>(r)] = static_cast<std::int64_t>(j);
    last_row = r;
    last_close = close;
    if (row.size() < 3) {
      print(pyfmt("qz_addprices(): Exception in data row {}", j));
      print("IndexError");
      print(pyfmt("data row has {} values, the volume is missing", row.size()));
      continue;
    }
    m(r, col_volume(i)) = row[2];
    ++count;
  }
  if (placement.outside > 0) {
    print(pyfmt("  {} - {} candles outside the price matrix left out", pairname, placement.outside));
  }
  print(pyfmt("  added {} price data for '{}'", count, pairname));
  if (last_row >= 0) data.last_candle_row.insert_or_assign(pairname, last_row);
  store_fullprices(data, pairname, i, placed);
}

}  // namespace qz::backtest
