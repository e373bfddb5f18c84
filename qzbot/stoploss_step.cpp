// The stop-loss check of every run: held coins that are to be sold now are
// sold at once. Its failures are reported and the run goes on.
#include <iostream>

#include "qzbot/internal/loop_state.h"
#include "qzbot/internal/step_failure.h"
#include "qzbot/qzbot.h"
#include "qzhelper/console.h"
#include "qzhelper/orderlist.h"
#include "qzhelper/pyformat.h"

namespace qz {

void QZBot::stoploss_step(bot::LoopState& s) {
  const PairList ownedpairs = getownedpairslist();
  int line = __LINE__;
  try {
    OrderList tradeorders;
    line = __LINE__, tradeorders = strat->strat_checkstoploss(ownedpairs, "stoploss/bot", nullptr);
    const std::string s_orders = hlp_orderlist2str(tradeorders);
    line = __LINE__;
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
      line = __LINE__, s.s_equity_account = execute_and_report(tradeorders, s.name_telegram);
    }
  } catch (...) {
    if (bot::must_pass(std::current_exception())) throw;
    bot::report_step_failure("Caught an exception while checking stop losses", std::current_exception(),
                             line);
  }
  std::cout.flush();
}

}  // namespace qz
