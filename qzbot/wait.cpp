// The wait between two runs: two-second sleeps until the next stop-loss time,
// the stop test, the chat messages that waited for a flood wait, and the
// remote commands taken from the bridge's mailbox.
#include "qzbot/entry.h"
#include "qzbot/internal/loop_state.h"
#include "qzbot/internal/step_failure.h"
#include "qzbot/qzbot.h"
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

}  // namespace

void QZBot::wait_step(bot::LoopState& s) {
  for (;;) {
    const double now = env_.clock->now();
    s.firstrun = false;
    if (now >= static_cast<double>(nexttime_stoploss)) return;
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
    // A command that arrived while this one ran stays for the next pass.
    qztelegram->clearremotecommand();
  }
}

}  // namespace qz
