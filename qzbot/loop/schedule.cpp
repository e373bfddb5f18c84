#include "qzbot/loop/schedule.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "qzhelper/convert.h"

namespace qz::bot {

std::int64_t parse_firststratcheck(const std::string& text) {
  std::string rest;
  for (char c : text) {
    if (c != 'h') rest += c;
  }
  return to_int(rest, "strat_firststratcheck");
}

namespace {
// The floor of the time on the grid (Python's modulo keeps the sign of the
// divisor, so negative hours count back from the day's start).
std::int64_t grid(std::int64_t t, std::int64_t len) {
  std::int64_t m = t % len;
  if (m < 0) m += len;
  return t - m;
}
}  // namespace

StratTimes first_strat_times(std::int64_t nowtime, std::int64_t hour, std::int64_t candleseconds) {
  StratTimes t;
  std::int64_t push = 0;
  if (hour != -1) {
    t.buy = t.sell = grid(nowtime, 86400) + hour * 3600;
    push = 86400;
  } else {
    t.buy = t.sell = grid(nowtime, candleseconds) - 3600;
    push = candleseconds;
  }
  if (t.buy < nowtime) t.buy += push;
  if (t.sell < nowtime) t.sell += push;
  return t;
}

std::int64_t next_stoploss_time(std::int64_t nowtime, std::int64_t candleseconds, RandomSource& random) {
  return grid(nowtime, candleseconds) + candleseconds + random.randint(31, QZRandomWaitTime);
}

std::int64_t stoploss_retry_time(double now, std::optional<double> wait_until, std::int64_t regular,
                                 int owed_checks) {
  const int doublings = std::clamp(owed_checks - 1, 0, kStopLossRetryDoublings);
  double at = now + static_cast<double>(kStopLossRetrySecs << doublings);
  if (wait_until) at = std::max(at, *wait_until + 1.0);
  return std::min(static_cast<std::int64_t>(std::ceil(at)), regular);
}

bool strat_due(std::int64_t nowtime, const StratTimes& t, bool firstrun, bool startupcheck) {
  return (firstrun && startupcheck) || nowtime >= std::min(t.buy, t.sell);
}

Branch strat_branch(std::int64_t nowtime, const StratTimes& t) {
  if (nowtime >= t.sell && nowtime < t.buy) return Branch::sell;
  if (nowtime < t.sell && nowtime >= t.buy) return Branch::buy;
  return Branch::combined;
}

void advance_strat_times(Branch b, std::int64_t nowtime, std::int64_t candleseconds, std::int64_t every_buy,
                         std::int64_t every_sell, StratTimes& t) {
  const std::int64_t base = grid(nowtime, candleseconds);
  if (b != Branch::buy) t.sell = base + every_sell;
  if (b != Branch::sell) t.buy = base + every_buy;
}

std::int64_t candle_start(std::int64_t nowtime, std::int64_t candleseconds) {
  return grid(nowtime, candleseconds);
}

std::int64_t market_candle_start(std::int64_t nowtime, std::int64_t candleseconds,
                                 std::int64_t market_offset) {
  return candle_start(nowtime + market_offset, candleseconds) - market_offset;
}

bool strategy_check_done(const std::deque<TrackedOrder>& orders, std::int64_t nowtime,
                         std::int64_t candleseconds, std::int64_t market_offset) {
  // Once one of its orders is written down the check is made, whatever
  // became of the order: a refused one is not tried again in this candle
  // either, as it would not be without a restart.
  const auto since = static_cast<double>(market_candle_start(nowtime, candleseconds, market_offset));
  // An order's moment on the exchange's clock, when it was measured, stands
  // whatever this computer's clock did since (set back or forward by an
  // hour, its `sent_at` would put the order in another candle).
  const auto since_on_exchange = static_cast<double>(candle_start(nowtime + market_offset, candleseconds));
  return std::any_of(orders.begin(), orders.end(), [&](const TrackedOrder& o) {
    if (o.origin != Origin::strategy) return false;
    return o.sent_on_exchange > 0.0 ? o.sent_on_exchange >= since_on_exchange : o.sent_at >= since;
  });
}

}  // namespace qz::bot
