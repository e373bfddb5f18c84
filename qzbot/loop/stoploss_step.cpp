// The stop-loss check of every run: held coins that are to be sold now are
// sold at once. Its failures are reported and the run goes on.
#include <iostream>

#include "qzbot/internal/failure_notices.h"
#include "qzbot/internal/loop_state.h"
#include "qzbot/internal/step_failure.h"
#include "qzbot/qzbot.h"
#include "qzhelper/console.h"
#include "qzhelper/orderlist.h"
#include "qzhelper/pyformat.h"

namespace qz {

void QZBot::stoploss_step(bot::LoopState& s) {
  const PairList ownedpairs = getownedpairslist();
  // A check that fails at every run leaves the held coins without their
  // stop: the chat hears it once, and again when the check works.
  const char* step = bot::kStopLossCheck;
  try {
    OrderList tradeorders = strat->strat_checkstoploss(ownedpairs, "stoploss/bot", nullptr);
    s.notices.worked(*qztelegram, s.name_telegram, step);
    const std::string s_orders = hlp_orderlist2str(tradeorders);
    const std::string checked = pyfmt("{0:s}  -  checked stoplosses ({1:s})", s.name_telegram, s_orders);
    if (tradeorders.empty()) {
      if (s.show_statuseachcandle) {
        qztelegram->telegram_msg(
            pyfmt("{0:s}  -  [?]\nchecked stoplosses ({1:s})", s.name_telegram, s_orders));
        console_copy(checked);
      } else {
        print(checked);
      }
    } else {
      qztelegram->telegram_msg(
          pyfmt("{0:s}  -  [?!]\nchecked stoplosses ({1:s})", s.name_telegram, s_orders));
      console_copy(checked);
    }
    // The account after the sales is the one the run's later reports show.
    if (!tradeorders.empty()) {
      step = bot::kStopLossOrders;
      s.s_equity_account = execute_and_report(tradeorders, s.name_telegram);
      s.notices.worked(*qztelegram, s.name_telegram, step);
    }
  } catch (...) {
    if (bot::must_pass(std::current_exception())) throw;
    const bot::Failure f = bot::report_step_failure("Caught an exception while checking stop losses",
                                                    std::current_exception(), step);
    s.notices.failed(*qztelegram, s.name_telegram, step, f, bot::then_of(step));
  }
  std::cout.flush();
}

}  // namespace qz
