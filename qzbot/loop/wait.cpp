// The wait between two runs: two-second sleeps until the next stop-loss time
// (counted on the monotonic clock, bot::RunTimer), the stop test, the chat
// messages that waited for a flood wait, the look-ups of the buys whose
// refusal holds their pairs, and the remote commands taken from the
// bridge's mailbox.
#include <cmath>
#include <optional>

#include "qzbot/internal/loop_state.h"
#include "qzbot/internal/step_failure.h"
#include "qzbot/qzbot.h"
#include "qzbot/start/entry.h"
#include "qzhelper/console.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

// ['6h', 'free'] with the words' control characters removed.
std::string args_text(const std::vector<std::string>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    out += "'" + strip_control(args[i]) + "'";
  }
  return out + "]";
}

// "the system clock stepped back by 2:00:00 - the next stop-loss check stays due in 57 s"
std::string clock_step_text(const bot::RunTimer::Look& look) {
  const std::int64_t step = std::llround(std::fabs(look.step));
  std::string due = "is due now";
  if (look.left > 0.0) {
    // Back, the wait stays as planned; forward, the wall clock ends it sooner.
    due = pyfmt("{} due in {} s", look.step < 0.0 ? "stays" : "is",
                static_cast<std::int64_t>(std::ceil(look.left)));
  }
  return pyfmt("the system clock stepped {} by {}:{:02d}:{:02d} - the next stop-loss check {}",
               look.step < 0.0 ? "back" : "forward", step / 3600, step / 60 % 60, step % 60, due);
}

}  // namespace

void QZBot::wait_step(bot::LoopState& s) {
  for (;;) {
    const bot::RunTimer::Look look = s.timer.look(bot::ClockReading::of(*env_.clock));
    if (look.step != 0.0) {
      const std::string text = clock_step_text(look);
      print(pyfmt("\nWARNING: {}\n", text));
      logger("qzbot")->warn("{}", text);
    }
    s.firstrun = false;
    if (look.left <= 0.0) {
      // The next run's times are the exchange's: read its clock anew when
      // the last reading is old, and wait on while it has not come to the
      // planned time yet.
      const std::optional<std::int64_t> offset =
          exchange ? exchange->recent_clock_offset_ms(bot::kOffsetAgeAtWaitsEnd) : std::nullopt;
      if (!offset ||
          !s.timer.wait_more(bot::ClockReading::of(*env_.clock), static_cast<double>(*offset) / 1000.0))
        return;
    }
    // A buy refused for funds holds its pair's buys until look-ups minutes
    // apart find no earlier copy, and one whose answer was lost until they
    // find it or give it up: those come in the wait, not an hour later.
    look_up_doubts_step(s.name_telegram);
    env_.sleeper->sleep(2);
    handle_signal();
    if (bot::take_planned_end()) {
      logger("qzbot")->info("planned end of the run");
      bot::exitcode = 0;
      s.planned_end = true;
      return;
    }
    if (qztelegram->isstopped()) {
      print("\n\ntelegram notice: bot stopped via CTRL-C ...\n");
      throw bot::BotStopped();
    }
    // After a flood wait the waiting messages go out (the reports among
    // them marked delivered at once), then the final reports the chat could
    // not take meanwhile.
    const bool wait_over = qztelegram->send_waiting();
    note_delivered_reports();
    if (wait_over) deliver_pending_reports(s.name_telegram);
    if (!qztelegram->isremotecommand()) continue;
    const RemoteCommand rc = qztelegram->getremotecommand();
    const std::string shown = strip_control(rc.command);
    print(pyfmt("\ngot telegram command '{}' with args {}\n", shown, args_text(rc.args)));
    logger("qzbot")->info("got telegram command '{}' with args {}", shown, args_text(rc.args));
    run_remote(rc.command, rc.args, s.name_telegram);
    // A chat order the journal could not write because the store is damaged.
    stop_if_store_damaged();
    // A command that arrived while this one ran stays for the next pass.
    qztelegram->clearremotecommand();
  }
}

}  // namespace qz
