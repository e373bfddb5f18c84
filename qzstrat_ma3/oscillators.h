// The oscillator work both MA3 passes do for a coin: the readings of the
// bull and the side oscillator over the coin's newest three candles, the
// selection by coin range, the oscillator filter and the oscillator
// condition, each with a buy and a sell variant where the passes differ.
//
//   const qz::ma3::OscReading bull = qz::ma3::osc_read(s.bull_osctype, true, now, old, old2);
//   const qz::ma3::OscReading side = qz::ma3::osc_read(s.side_osctype, false, now, old, old2);
//   qz::ma3::OscSelection sel = qz::ma3::osc_select(range_coin, bull, side, s.bull_osc_sell,
//                                                   s.bull_osc_sell_type, s.side_osc_sell,
//                                                   s.side_osc_sell_type);
//   if (qz::ma3::osc_filter(qz::ma3::Pass::sell, s.use_oscfilter, range_cur, sel, date_now, name, dbg))
//   continue; qz::ma3::osc_condition(qz::ma3::Pass::sell, sel, sell_cond1, s_sell_cond1);
#pragma once

#include <cstdint>
#include <string>

#include "qzstrat_base/indicator_record.h"
#include "qzstrat_ma3/pass_settings.h"

namespace qz::ma3 {

enum class Pass { buy, sell };

// An oscillator at the newest candle, one and two candles earlier, and the
// mean of the three.
struct OscReading {
  double now = 0.0;
  double old = 0.0;
  double old2 = 0.0;
  double sma = 0.0;
};

// The bull (`bull` true) or side oscillator of the kind, from the coin's
// newest record and the two before it.
OscReading osc_read(OscKind kind, bool bull, const IndicatorRecord& nowcandle,
                    const IndicatorRecord& oldcandle, const IndicatorRecord& oldcandle2);

// What a coin's condition works with: readings, mean, limit and type.
struct OscSelection {
  double now = 0.0;
  double old = 0.0;
  double old2 = 0.0;
  double sma = 0.0;
  double limit = 0.0;
  OscCondition type = OscCondition::off;
};

// Bull coins (1) take the bull readings, limit and type, side coins (0) the
// side ones; moon (2), bear and unranged coins zero readings and "off" (their
// mean is the side mean, which nothing reads).
OscSelection osc_select(std::int64_t range_coin, const OscReading& bull, const OscReading& side,
                        double bull_limit, OscCondition bull_type, double side_limit, OscCondition side_type);

// Whether the coin is left out of this check because its oscillator has just
// turned: buy - fallen over the last two candles and below its mean; sell (only
// while range_cur >= -1) - risen over the last two candles and above its mean.
// A skip is printed at debug level 3 and above.
bool osc_filter(Pass pass, bool use_oscfilter, std::int64_t range_cur, const OscSelection& sel,
                const std::string& date_now, const std::string& name_coin, int dbg_module);

// Sets the condition flag and text. Buy: the text of the outcome always; "off"
// holds. Sell: the text only when the test holds (for the two sma types either
// way); "off" never holds and leaves the text.
void osc_condition(Pass pass, const OscSelection& sel, bool& flag, std::string& text);

}  // namespace qz::ma3
