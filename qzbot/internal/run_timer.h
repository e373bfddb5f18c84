// The wait between two runs, counted on the monotonic clock, and the steps of
// the wall clock it notices. The timetable (candle times, the strategy's
// check times) is the market's: the wall clock shifted by the exchange's
// offset (which is kept against the monotonic clock, so a step of the wall
// clock moves no time of it); the length of a wait is the monotonic
// clock's, so a wall clock set back two hours does not hold the next
// stop-loss check back two hours.
//
//   bot::RunTimer t;
//   t.run_started(bot::ClockReading::of(clock), offset);  // nowtime: the reading's wall + offset
//   t.plan(nexttime_stoploss);                             // a market time computed from it
//   for (;;) {
//     const bot::RunTimer::Look look = t.look(bot::ClockReading::of(clock));
//     if (look.step != 0.0) ...say it...;
//     if (look.left <= 0.0 && !t.wait_more(bot::ClockReading::of(clock), fresh_offset)) break;
//     sleeper.sleep(2);
//   }
#pragma once

#include <optional>

#include "qzhelper/clock.h"

namespace qz::bot {

// A wall clock that went this many seconds more or less than the monotonic
// clock between two looks was set (by hand or by a time service), and that
// is said. A stop-loss time lies 31 s or more after its candle's start, so a
// smaller step cannot move a run to the other side of a candle's start; a
// time service's gradual corrections (at most half a millisecond a second)
// stay far below it, even over a run of many minutes. The wait is counted on
// the monotonic clock whatever the step: this decides only what is said.
inline constexpr double kClockStepLimit = 30.0;

// At a wait's end the exchange's clock is read anew when its last reading is
// older than this (seconds), so that a run starts by the exchange's clock as
// it is: an exchange clock drifting 30 s an hour from this computer's (which
// the hourly reading alone leaves unseen for an hour) would start a run due
// 31 s after its candle's start before that start, and the candle would be
// checked a run late.
inline constexpr double kOffsetAgeAtWaitsEnd = 600.0;

// Both clocks read at one moment.
struct ClockReading {
  double wall = 0.0;
  double mono = 0.0;
  static ClockReading of(const Clock& clock) { return {clock.now(), clock.monotonic()}; }
};

class RunTimer {
 public:
  // At a run's start, with the reading its times are computed from and the
  // market's clock minus the wall clock then (seconds).
  void run_started(const ClockReading& r, double market_offset = 0.0) {
    run_ = r;
    offset_ = market_offset;
    if (!last_) last_ = r;
  }
  // The wait after the run is planned to end at market time `due`: as many
  // seconds after the run's start on the monotonic clock, whatever the wall
  // clock does meanwhile (also during the run itself).
  void plan(double due) {
    due_ = due;
    due_wall_ = due - offset_;
    due_mono_ = run_.mono + (due_wall_ - run_.wall);
  }

  struct Look {
    double step = 0.0;  // the wall clock's step since the last look (+ forward), 0.0 below the limit
    double left = 0.0;  // seconds until the wait ends; 0.0 or less: it has ended
  };
  // The wait ends when the monotonic clock has counted the planned seconds,
  // or earlier when the wall clock shows the planned time (as it stood at
  // the run's start). After a step back the monotonic clock ends it on time.
  // After a step forward the wall clock ends it at once: the monotonic clock
  // also stands still while the computer sleeps (suspend), when only the
  // wall clock tells that the check is due. Ending early costs an extra run
  // (on the same candle, whose stop-loss check comes again); ending late
  // would hold the stop-loss back.
  Look look(const ClockReading& r) {
    Look out;
    if (last_) {
      const double step = (r.wall - last_->wall) - (r.mono - last_->mono);
      if (step > kClockStepLimit || step < -kClockStepLimit) out.step = step;
    }
    last_ = r;
    const double by_mono = due_mono_ - r.mono;
    const double by_wall = due_wall_ - r.wall;
    out.left = by_mono < by_wall ? by_mono : by_wall;
    return out;
  }
  // At the wait's end, the market's clock minus the wall clock read anew
  // (the exchange's clock drifted since the run's start): while the market's
  // clock has not reached the planned time, the wait goes on until it does
  // (true); a wait is never cut short by it. A wait the wall clock ended
  // before the monotonic clock counted it out (a step forward, a suspend)
  // ends as look() says.
  bool wait_more(const ClockReading& r, double market_offset) {
    if (r.mono < due_mono_) return false;
    const double left = due_ - (r.wall + market_offset);
    if (!(left > 0.0)) return false;
    offset_ = market_offset;
    due_wall_ = r.wall + left;
    due_mono_ = r.mono + left;
    return true;
  }

 private:
  ClockReading run_;
  double offset_ = 0.0;               // the market's clock minus the wall clock at the run's start
  std::optional<ClockReading> last_;  // at the last look, or the first run's start
  double due_ = 0.0;                  // the planned market time
  double due_wall_ = 0.0;
  double due_mono_ = 0.0;
};

}  // namespace qz::bot
