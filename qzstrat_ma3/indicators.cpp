// The indicator pass: one record per candle of every pair, computed once,
// oldest first, each from its own candle and the records before it.
#include <cmath>
#include <numbers>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "qzhelper/pyformat.h"
#include "qzstrat_base/oscillator.h"
#include "qzstrat_base/price_view.h"
#include "qzstrat_base/settings_access.h"
#include "qzstrat_ma3/ma3_strategy.h"

namespace qz {

namespace {

// The settings of one pass and the constants derived from them.
struct PassSettings {
  std::int64_t ma3_long = 0, ma3_short = 0, ema_long = 0, bb_sma = 0;
  std::int64_t bull_osc_candles = 0, side_osc_candles = 0;
  std::int64_t ar_candlecount = 0, vfi_ma = 0, roof_min = 0, roof_max = 0;
  double vfi_min = 0.0, vfi_max = 0.0;
  double bull_alpha = 0.0;
  // Exponential steps k = 2 / (N + 1).
  double k_ma1 = 0.0, k_ma2 = 0.0, k_ema = 0.0, k_ar = 0.0, k_vfi = 0.0;
  // Roofing filter and super smoother.
  double je_alpha1 = 0.0, je_c1 = 0.0, je_c2 = 0.0, je_c3 = 0.0;
};

[[noreturn]] void refuse(std::string_view key, const Value& value, const char* why) {
  throw std::invalid_argument(pyfmt("calc_indis(): setting '{}' = '{}' {}", key, setting_text(value), why));
}

std::int64_t int_at_least(const StratConfig& config, SettingKey key, std::int64_t minimum) {
  const std::int64_t v = setting_int(config, key);
  if (v < minimum)
    refuse(key.name(), setting(config, key), minimum == 1 ? "must be 1 or more" : "must be 2 or more");
  return v;
}

double finite_float(const StratConfig& config, SettingKey key) {
  const double v = setting_float(config, key);
  if (!std::isfinite(v)) refuse(key.name(), setting(config, key), "must be a finite number");
  return v;
}

double ema_k(std::int64_t n) { return 2.0 / static_cast<double>(n + 1); }

// Reads the settings in their fixed order. Windows that would divide by
// zero or give nan are refused here, before any pair is touched.
PassSettings read_settings(const StratConfig& config) {
  PassSettings s;
  s.ma3_long = int_at_least(config, "ma3_long", 1);
  s.ma3_short = int_at_least(config, "ma3_short", 2);
  s.ema_long = int_at_least(config, "ema_long", 1);
  s.bb_sma = int_at_least(config, "bb_sma", 2);
  finite_float(config, "bull_osc_sell");
  finite_float(config, "bull_osc_buy");
  s.bull_osc_candles = setting_int(config, "bull_osc_candles");
  const double bull_lambda = static_cast<double>(s.ma3_long) / static_cast<double>(s.ma3_short);
  s.bull_alpha =
      (bull_lambda * static_cast<double>(s.ma3_long - 1)) / (static_cast<double>(s.ma3_long) - bull_lambda);
  finite_float(config, "side_osc_sell");
  finite_float(config, "side_osc_buy");
  s.side_osc_candles = setting_int(config, "side_osc_candles");
  s.ar_candlecount = int_at_least(config, "ar_candlecount", 1);
  s.vfi_ma = int_at_least(config, "vfi_ma", 1);
  s.vfi_min = finite_float(config, "vfi_min");
  s.vfi_max = finite_float(config, "vfi_max");
  setting_int(config, "vfi_signal");
  s.roof_min = int_at_least(config, "roof_min", 1);
  s.roof_max = int_at_least(config, "roof_max", 1);

  constexpr double pi = std::numbers::pi;
  const double x = (0.707 * pi) / static_cast<double>(s.roof_max);
  s.je_alpha1 = ((std::cos(x) + std::sin(x)) - 1.0) / std::cos(x);
  const double je_a1 = std::exp((-1.414 * pi) / static_cast<double>(s.roof_min));
  const double je_b1 = (2.0 * je_a1) * std::cos((1.414 * (pi / 2.0)) / static_cast<double>(s.roof_min));
  s.je_c2 = je_b1;
  s.je_c3 = -je_a1 * je_a1;
  s.je_c1 = (1.0 - s.je_c2) - s.je_c3;

  s.k_ma1 = ema_k(s.ma3_long);
  s.k_ma2 = ema_k(s.ma3_short);
  s.k_ema = ema_k(s.ema_long);
  s.k_ar = ema_k(s.ar_candlecount);
  s.k_vfi = ema_k(s.vfi_ma);
  return s;
}

void seed(IndicatorRecord& r, double p0) {
  r = IndicatorRecord{};
  r.ma3_ma1 = r.ma3_ma2 = r.ma3_ma3 = r.ema_long = p0;
  r.bb_sma = p0;
  r.lp_close = p0;
  r.complete = true;
}

// The lp_close values and the two relative strengths of a window's rows,
// side by side, so that an oscillator window is one contiguous run.
struct OscSeries {
  std::vector<double> lp, bull_rsi, side_rsi;

  void resize(std::size_t m) {
    lp.resize(m);
    bull_rsi.resize(m);
    side_rsi.resize(m);
  }
  void take(std::size_t i, const IndicatorRecord& r) {
    lp[i] = r.lp_close;
    bull_rsi[i] = r.bull_rsi;
    side_rsi[i] = r.side_rsi;
  }
};

// The smallest and largest value of a window, starting from `now` (strict
// tests, in window order).
double stochastic(std::span<const double> window, double now) {
  double lo = now, hi = now;
  for (double v : window) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  return hi != lo ? (now - lo) / (hi - lo) : 0.5;
}

// The relative strength, stochastic and stochastic of the relative strength
// over the window of n rows ending with row i (nothing while i < n). `rsi`
// holds the earlier rows' relative strengths; row i's is written into it.
struct OscWindow {
  double rsi, stoch, stochrsi;
};

std::optional<OscWindow> oscillators(const std::vector<double>& lp, std::vector<double>& rsi, std::size_t i,
                                     std::int64_t n) {
  if (n <= 0 || static_cast<std::int64_t>(i) < n) return std::nullopt;
  const std::size_t from = i + 1 - static_cast<std::size_t>(n);
  const std::span<const double> prices(lp.data() + from, static_cast<std::size_t>(n));
  OscWindow w{};
  w.rsi = ind_RSI(prices);
  w.stoch = stochastic(prices, lp[i]);
  rsi[i] = w.rsi;
  w.stochrsi = stochastic(std::span<const double>(rsi.data() + from, static_cast<std::size_t>(n)), w.rsi);
  return w;
}

// One candle step for window row i >= 1 whose record is not complete.
void candle_step(const PassSettings& s, const std::vector<double>& price, const std::vector<double>& volume,
                 const std::vector<IndicatorRecord*>& recs, std::size_t i, OscSeries& osc) {
  IndicatorRecord& r = *recs[i];
  const IndicatorRecord& r1 = *recs[i - 1];
  const double p = price[i];
  const double p1 = price[i - 1];
  double v = volume[i];

  // Moving averages and the average move.
  r.ma3_ma1 = (p - r1.ma3_ma1) * s.k_ma1 + r1.ma3_ma1;
  r.ma3_ma2 = (r.ma3_ma1 - r1.ma3_ma2) * s.k_ma2 + r1.ma3_ma2;
  r.ma3_ma3 = (1.0 + s.bull_alpha) * r.ma3_ma1 - s.bull_alpha * r.ma3_ma2;
  r.ema_long = (p - r1.ema_long) * s.k_ema + r1.ema_long;
  r.ar_close = (std::abs(p - p1) - r1.ar_close) * s.k_ar + r1.ar_close;

  // Defaults of the other keys.
  r.vfi_vol = 0.0;
  r.vfi = r1.vfi;
  r.vfi_signal = 0.0;
  r.bull_rsi = r.side_rsi = r.bull_stoch = r.side_stoch = r.bull_stochrsi = r.side_stochrsi = 0.5;
  r.bb_sma = p;
  r.bb_stddev = 0.0;
  r.je_hp = 0.0;
  r.je_close = 0.0;
  r.lp_close = p;

  // Roofing filter and super smoothers, from the third row on.
  if (i >= 2) {
    const IndicatorRecord& r2 = *recs[i - 2];
    const double p2 = price[i - 2];
    const double k = (1.0 - s.je_alpha1 / 2.0) * (1.0 - s.je_alpha1 / 2.0);
    r.je_hp = (k * ((p - 2.0 * p1) + p2) + (2.0 * (1.0 - s.je_alpha1)) * r1.je_hp) - k * r2.je_hp;
    r.je_close = ((s.je_c1 * (r.je_hp + r1.je_hp)) / 2.0 + s.je_c2 * r1.je_close) + s.je_c3 * r2.je_close;
    r.lp_close = ((s.je_c1 * (p + p1)) / 2.0 + s.je_c2 * r1.lp_close) + s.je_c3 * r2.lp_close;
  }

  // Oscillators: the relative strengths first, since the stochastic RSIs
  // read this record's own value.
  osc.lp[i] = r.lp_close;
  osc.bull_rsi[i] = osc.side_rsi[i] = 0.5;
  const auto bull = oscillators(osc.lp, osc.bull_rsi, i, s.bull_osc_candles);
  const auto side = oscillators(osc.lp, osc.side_rsi, i, s.side_osc_candles);
  if (bull) r.bull_rsi = bull->rsi, r.bull_stoch = bull->stoch, r.bull_stochrsi = bull->stochrsi;
  if (side) r.side_rsi = side->rsi, r.side_stoch = side->stoch, r.side_stochrsi = side->stochrsi;

  // Volume flow.
  r.vfi_vol = (v - r1.vfi_vol) * s.k_vfi + r1.vfi_vol;
  r.vfi = r1.vfi;
  const double move = p - p1;
  if (std::abs(move) >= r.ar_close * s.vfi_min) {
    if (v > s.vfi_max * r.vfi_vol) v = s.vfi_max * r.vfi_vol;
    if (move > 0.0) {
      r.vfi = r1.vfi + v;
    } else if (move < 0.0) {
      r.vfi = r1.vfi - v;
    }
  }
  r.vfi_signal = (r.vfi - r1.vfi_signal) * s.k_ar + r1.vfi_signal;

  // Bollinger values over the bb_sma rows ending here (row 0 never joins).
  const auto m = static_cast<std::size_t>(s.bb_sma);
  if (i >= m) {
    double sma = 0.0;
    for (std::size_t j = i + 1 - m; j <= i; ++j) sma += price[j];
    sma = sma / static_cast<double>(m);
    double ssum = 0.0;
    for (std::size_t j = i + 1 - m; j <= i; ++j) {
      const double d = price[j] - sma;
      ssum += d * d;
    }
    r.bb_sma = sma;
    r.bb_stddev = std::sqrt(ssum / static_cast<double>(m - 1));
  }
  r.complete = true;
}

}  // namespace

void TradeMA3Strategy::calc_indis(PairDict& pairdict) {
  const PassSettings s = read_settings(config);
  std::vector<IndicatorRecord*> recs;
  std::vector<double> prices, volumes;
  OscSeries osc;

  for (auto it = pairdict.begin(); it != pairdict.end(); ++it) {
    const std::string& name_coin = it->first;
    const QZPair& onepair = it->second;
    StratPairData& data = pairdata[name_coin];
    if (!data.indicators) data.indicators.emplace();
    Indicators& indis = *data.indicators;

    const CandleWindow rows = onepair.getlastcandles(onepair.coinarraysize);
    const auto n = static_cast<std::int64_t>(rows.rows());
    if (n == 0) continue;
    // A pair with nothing new is passed over; the pairs after it may have
    // new candles all the same.
    const auto newest = indis.find(static_cast<std::int64_t>(rows(n - 1, 0)));
    if (newest != indis.end() && newest->second.complete) continue;

    // Prices through the shared view: a close that is not positive counts as
    // the last positive one before it, with volume 0.0; rows before the first
    // positive close have no record.
    const PriceView usdt(onepair);
    if (usdt.size() != n)
      throw std::logic_error("calc_indis(): the candle window and the matrix differ in size");
    const std::int64_t first = usdt.first_priced_row();
    const auto m = static_cast<std::size_t>(n - first);
    if (m == 0) continue;
    prices.resize(m);
    usdt.fill_window(n - 1, prices);
    volumes.resize(m);
    for (std::size_t j = 0; j < m; ++j) {
      const std::int64_t r = first + static_cast<std::int64_t>(j);
      volumes[j] = rows(r, 2) > 0.0 ? rows(r, 3) : 0.0;
    }

    // The records of the window's rows, found by walking the map alongside
    // the rows (their times only grow) and created where missing.
    recs.assign(m, nullptr);
    auto hint = indis.lower_bound(static_cast<std::int64_t>(rows(first, 0)));
    for (std::size_t j = 0; j < m; ++j) {
      const auto ts = static_cast<std::int64_t>(rows(first + static_cast<std::int64_t>(j), 0));
      if (hint == indis.end() || hint->first != ts) hint = indis.emplace_hint(hint, ts, IndicatorRecord{});
      recs[j] = &hint->second;
      ++hint;
    }

    if (!recs[0]->complete) seed(*recs[0], prices[0]);
    osc.resize(m);
    osc.take(0, *recs[0]);
    for (std::size_t i = 1; i < m; ++i) {
      if (recs[i]->complete) {
        osc.take(i, *recs[i]);
        continue;
      }
      candle_step(s, prices, volumes, recs, i, osc);
    }
  }
}

}  // namespace qz
