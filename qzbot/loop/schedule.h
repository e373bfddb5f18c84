// The bot's check schedule: the first strategy times, the next stop-loss
// time, when a strategy check is due, which side it checks and how the times
// move on. Times are whole epoch seconds on the market's clock (the
// exchange's, when its offset to ours is known); candles lie on the epoch
// grid.
//
//   auto t = qz::bot::first_strat_times(now, -1, 900);      // no configured hour
//   auto b = qz::bot::strat_branch(now, t);                  // sell, buy or combined
//   qz::bot::advance_strat_times(b, now, 900, 3600, 900, t);
//   if (qz::bot::strategy_check_done(journal.orders(), now, 900)) ...   // a start: made before it
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "qzexchange/order/order.h"
#include "qzhelper/clock.h"

namespace qz::bot {

// The shared upper bound of the random stop-loss delay, in seconds.
inline constexpr std::int64_t QZRandomWaitTime = 60;

struct StratTimes {
  std::int64_t buy = 0;
  std::int64_t sell = 0;
};

// The hour of day of the first strategy checks from the setting
// strat_firststratcheck: every "h" removed, the rest a whole number ("8h" -> 8).
// Throws ConversionError for a rest that is no whole number.
std::int64_t parse_firststratcheck(const std::string& text);

// hour -1: one hour before the start of the current candle; else that hour of
// the current UTC day. Each time is pushed once (a day, or one candle) when it
// lies before `nowtime`.
StratTimes first_strat_times(std::int64_t nowtime, std::int64_t hour, std::int64_t candleseconds);

// 31 to QZRandomWaitTime seconds after the start of the next candle.
std::int64_t next_stoploss_time(std::int64_t nowtime, std::int64_t candleseconds, RandomSource& random);

// While a stop-loss sale is owed (asked for and not sold: see
// QZBot::stoploss_step), the next stop-loss check comes this many seconds
// after the run's stop-loss step instead of at the next candle ...
inline constexpr std::int64_t kStopLossRetrySecs = 180;
// ... and each further check of the same owed spell waits twice as long, at
// most this many times: 3, 6, 12, 24, 24 ... minutes. This bounds what an
// owed pair sends whatever the exchange does: at most five checks in the
// spell's first hour (at 0, 3, 9, 21 and 45 minutes), at most four in any
// later one (every 24 minutes, and the candle's own check).
inline constexpr int kStopLossRetryDoublings = 3;
// That check's time: kStopLossRetrySecs (doubled for each earlier check of
// the spell: `owed_checks` is 1 at its first) after `now`, or a second after
// the end of a wait the exchange asked for (`wait_until`) when that lies
// later; never later than `regular`, the next candle's check. All on the
// market's clock.
std::int64_t stoploss_retry_time(double now, std::optional<double> wait_until, std::int64_t regular,
                                 int owed_checks = 1);

enum class Branch { sell, buy, combined };

bool strat_due(std::int64_t nowtime, const StratTimes& t, bool firstrun, bool startupcheck);
Branch strat_branch(std::int64_t nowtime, const StratTimes& t);
// Moves the times of the branch's sides one interval past the run's candle.
void advance_strat_times(Branch b, std::int64_t nowtime, std::int64_t candleseconds, std::int64_t every_buy,
                         std::int64_t every_sell, StratTimes& t);

// The start of the candle `nowtime` lies in. Every run within it checks the
// strategy on the same closed candles: the run a minute after its start,
// and the first run of a start at any moment of it.
std::int64_t candle_start(std::int64_t nowtime, std::int64_t candleseconds);
// The strategy check of the candle `nowtime` lies in was made already, by a
// process before this one: an order of the strategy's, sent at or after the
// candle's start, stands among `orders` (the journal's, which outlives a
// kill: an order is written down before it leaves). Orders of the
// stop-loss, the chat or anyone else tell nothing of the check.
// `market_offset` (seconds, the exchange's clock minus ours) puts the
// candle on the exchange's clock, as the candles the strategy reads are:
// with a clock off by a part of an hour, a run at the start of our hour
// can still find the market's candle that an earlier run checked.
bool strategy_check_done(const std::deque<TrackedOrder>& orders, std::int64_t nowtime,
                         std::int64_t candleseconds, std::int64_t market_offset = 0);
// The start of the market's candle that `nowtime` (our clock) lies in, on
// our clock: `market_offset` as above.
std::int64_t market_candle_start(std::int64_t nowtime, std::int64_t candleseconds,
                                 std::int64_t market_offset);

// A time of the schedule (on the market's clock: this computer's shifted by
// `market_offset` seconds, the exchange's clock minus ours) on this
// computer's clock, where the dates are shown.
inline double local_time(std::int64_t market_time, double market_offset) {
  return static_cast<double>(market_time) - market_offset;
}

}  // namespace qz::bot
