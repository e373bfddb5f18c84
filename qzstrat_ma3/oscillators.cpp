/*
 * Turns the oscillator values of a coin's newest three candles into a buy or sell decision. The
 * calls build on each other: the readings go into the selection by coin range, and that one
 * selection feeds both the filter, which can drop the coin for this check, and the condition,
 * which sets the caller's flag and text. Nothing is kept between calls, so the outcome depends on
 * the arguments alone. The only side effect is the filter's debug line.
 */
#include "qzstrat_ma3/oscillators.h"

#include "qzhelper/console.h"
#include "qzhelper/pyformat.h"

namespace qz::ma3 {

namespace {

// stochrsi leaves the switch and is served by the return below it, so the function returns a value
// on every path.
double osc_value(OscKind kind, bool bull, const IndicatorRecord& r) {
  switch (kind) {
    case OscKind::rsi:
      return bull ? r.bull_rsi : r.side_rsi;
    case OscKind::stoch:
      return bull ? r.bull_stoch : r.side_stoch;
    case OscKind::stochrsi:
      break;
  }
  return bull ? r.bull_stochrsi : r.side_stochrsi;
}

// The test of a type; "off" has none.
bool holds(const OscSelection& s) {
  // Every comparison below is strict: a reading equal to the limit is on neither side. With limit
  // 0.3, old 0.3 and now 0.5, "up" does not hold, because old was not below the limit.
  const double l = s.limit, n = s.now, o = s.old, o2 = s.old2;
  switch (s.type) {
    case OscCondition::up:
      return o < l && n > l;
    case OscCondition::down:
      return o > l && n < l;
    case OscCondition::crossup:
      // Looks across two candles, so it also holds where "up" does not: with limit 0.3 and
      // readings 0.2, 0.32, 0.35, old is already above the limit but old2 was below it.
      return o2 < l && n > l && o2 < o && o < n;
    case OscCondition::crossdown:
      return o2 > l && n < l && o2 > o && o > n;
    case OscCondition::above:
      return n > l;
    case OscCondition::below:
      return n < l;
    case OscCondition::hill:
      // Only the peak, old, has to lie above the limit; now may be on either side of it. 0.75,
      // 0.8, 0.6 with limit 0.7 is a hill.
      return o > l && o2 < o && n < o;
    case OscCondition::valley:
      return o < l && o2 > o && n > o;
    case OscCondition::oscabovesma:
      return n > o && o > o2 && n > s.sma;
    case OscCondition::oscbelowsma:
      return n < o && o < o2 && n < s.sma;
    case OscCondition::off:
      break;
  }
  return false;
}

}  // namespace

OscReading osc_read(OscKind kind, bool bull, const IndicatorRecord& nowcandle,
                    const IndicatorRecord& oldcandle, const IndicatorRecord& oldcandle2) {
  OscReading r;
  r.now = osc_value(kind, bull, nowcandle);
  r.old = osc_value(kind, bull, oldcandle);
  r.old2 = osc_value(kind, bull, oldcandle2);
  r.sma = ((r.now + r.old) + r.old2) / 3.0;
  return r;
}

OscSelection osc_select(std::int64_t range_coin, const OscReading& bull, const OscReading& side,
                        double bull_limit, OscCondition bull_type, double side_limit,
                        OscCondition side_type) {
  OscSelection s;
  // Stays in place only for ranges other than 1 and 0; both branches below replace the whole
  // selection.
  s.sma = side.sma;
  if (range_coin == 1) {
    s = {bull.now, bull.old, bull.old2, bull.sma, bull_limit, bull_type};
  } else if (range_coin == 0) {
    s = {side.now, side.old, side.old2, side.sma, side_limit, side_type};
  }
  return s;
}

bool osc_filter(Pass pass, bool use_oscfilter, std::int64_t range_cur, const OscSelection& sel,
                const std::string& date_now, const std::string& name_coin, int dbg_module) {
  bool skip = false;
  if (pass == Pass::buy) {
    // 0.4, 0.3, 0.2 with mean 0.3 skips the coin; two equal neighbours do not. Zero readings fail
    // the strict tests too, so coins without a selected oscillator pass.
    skip = use_oscfilter && sel.now < sel.old && sel.old < sel.old2 && sel.sma > sel.now;
  } else {
    // At range_cur -2 the filter is off, so a rising oscillator does not hold back a sale there.
    skip = range_cur >= -1 && use_oscfilter && sel.now > sel.old && sel.old > sel.old2 && sel.now > sel.sma;
  }
  if (skip && dbg_module >= 3) {
    print(pyfmt(pass == Pass::buy ? "{0:s} - {1:<10s}: skipping coin buy because of osc_filter"
                                  : "{0:s} - {1:<10s}: skipping coin sell because of osc_filter",
                date_now, name_coin));
  }
  return skip;
}

void osc_condition(Pass pass, const OscSelection& sel, bool& flag, std::string& text) {
  const bool buy = pass == Pass::buy;
  if (sel.type == OscCondition::off) {
    flag = buy;
    if (buy) text = "osc off always fulfilled, buy";
    return;
  }
  flag = holds(sel);
  if (sel.type == OscCondition::oscabovesma) {
    text = flag ? "osc rising and above osc_sma" : "oscabovesma NOT fulfilled";
    return;
  }
  if (sel.type == OscCondition::oscbelowsma) {
    text = flag ? "osc falling and below osc_sma" : "oscbelowsma NOT fulfilled";
    return;
  }
  const std::string name = osc_condition_name(sel.type);
  // A failed sell test leaves text as the caller passed it, so the caller must give it a sensible
  // value beforehand.
  if (flag) {
    text = "osc " + name + (buy ? " fulfilled, buy" : " fulfilled, sell");
  } else if (buy) {
    text = "osc " + name + " NOT fulfilled";
  }
}

}  // namespace qz::ma3
