// The strategy check step: due test, the /dontbuy and /dontsell pauses, the
// strategy's sell and buy decisions, the report and the execution of orders.
#include <iostream>
#include <optional>

#include "qzbot/internal/failure_notices.h"
#include "qzbot/internal/loop_state.h"
#include "qzbot/internal/step_failure.h"
#include "qzbot/qzbot.h"
#include "qzhelper/clock.h"
#include "qzhelper/console.h"
#include "qzhelper/localtime.h"
#include "qzhelper/logging.h"
#include "qzhelper/orderlist.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

void QZBot::strategy_step(bot::LoopState& s) {
  bot::StratTimes times{nexttime_strat4buy, nexttime_strat4sell};
  if (!bot::strat_due(s.nowtime, times, s.firstrun, s.strat_startupcheck)) return;
  // A candle whose strategy orders stand in the journal is not checked
  // again: they would go out a second time. That is a start within the
  // candle an earlier process checked (killed, crashed or restarted after
  // its orders went out), and a run within the candle a start checked when
  // the clock was set back into it (a start's check does not move the
  // strategy's times on). The stop-loss and the follow-ups of this run go
  // on; the next candle is checked as planned.
  // The candle is the market's, on the exchange's clock when it is known.
  const std::optional<std::int64_t> offset_ms = exchange->clock_offset_ms();
  const std::int64_t offset = offset_ms ? *offset_ms / 1000 : 0;
  if (bot::strategy_check_done(exchange->journal().orders(), s.local_nowtime, s.candleseconds, offset)) {
    const std::string text =
        pyfmt("strategy check of the candle of {} already done{}: its orders stand in the journal",
              format_localtime(bot::market_candle_start(s.local_nowtime, s.candleseconds, offset),
                               "%Y%m%d_%H:%M:%S"),
              s.firstrun ? " before the restart" : "");
    print(pyfmt("{0:s}  -  {1:s}", s.name_telegram, text));
    logger("qzbot")->info(text);
    return;
  }
  std::optional<OrderList> tradeorders;
  // A check that fails leaves its times where they are, so the next run
  // tries it again; the chat hears it once, and again when it works. The
  // stop-loss goes on in the meantime.
  try {
    tradeorders = strategy_check(s, times);
    s.notices.worked(*qztelegram, s.name_telegram, bot::kStrategyCheck);
  } catch (...) {
    if (bot::must_pass(std::current_exception())) throw;
    const bot::Failure f = bot::report_step_failure("Caught an exception while checking the strategy",
                                                    std::current_exception(), bot::kStrategyCheck);
    s.notices.failed(*qztelegram, s.name_telegram, bot::kStrategyCheck, f, bot::then_of(bot::kStrategyCheck));
  }
  if (tradeorders && !tradeorders->empty()) {
    // The orders are out of the strategy's hands: a failure from here on
    // (a timeout, the balances read after the orders) must not stop the
    // bot, or it would stay down. It is reported and the run goes on.
    try {
      s.s_equity_account = execute_and_report(*tradeorders, s.name_telegram);
      s.notices.worked(*qztelegram, s.name_telegram, bot::kStrategyOrders);
    } catch (...) {
      if (bot::must_pass(std::current_exception())) throw;
      const bot::Failure f =
          bot::report_step_failure("Caught an exception while executing the strategy's orders",
                                   std::current_exception(), bot::kStrategyOrders);
      s.notices.failed(*qztelegram, s.name_telegram, bot::kStrategyOrders, f,
                       bot::then_of(bot::kStrategyOrders));
    }
  }
  std::cout.flush();
}

// The due check itself: median filters, pauses, the strategy's decision, its
// times advanced and its report. The orders it returns are not executed yet.
std::optional<OrderList> QZBot::strategy_check(bot::LoopState& s, bot::StratTimes& times) {
  checkmedianslimits();
  // The pauses' ends are on the monotonic clock.
  const double now = env_.clock->monotonic();
  if (now > dontbuy_ts) dontbuy_ts = -1;
  if (now > dontsell_ts) dontsell_ts = -1;
  const bool flag_dontbuy = dontbuy_ts > now;
  const bool flag_dontsell = dontsell_ts > now;
  // The strategy plans with the account as it stands now (after this run's
  // refresh and any stop-loss sale), never with its own plan of the last check.
  StratConfig figures;
  figures.insert_or_assign("equity", Value(equity));
  figures.insert_or_assign("balance_usdt", Value(balance_usdt));
  strat->strat_loadconfigdict(figures);

  std::optional<OrderList> tradeorders = OrderList{};
  const bot::Branch branch = bot::strat_branch(s.nowtime, times);
  switch (branch) {
    case bot::Branch::sell:
      if (!flag_dontsell) {
        s.strattype = "sell";
        tradeorders = strat->strat_execute(pairs, s.strattype, nullptr);
      }
      break;
    case bot::Branch::buy:
      if (!flag_dontbuy) {
        s.strattype = "buy";
        tradeorders = strat->strat_execute(pairs, s.strattype, nullptr);
      }
      break;
    case bot::Branch::combined:
      s.strattype = "---";
      if (!flag_dontbuy && !flag_dontsell) {
        s.strattype = "sell/buy";
        tradeorders = strat->strat_execute(pairs, s.strattype, nullptr);
      }
      break;
  }
  if (!s.firstrun) {
    bot::advance_strat_times(branch, s.nowtime, s.candleseconds, s.checkevery_secs4buy,
                             s.checkevery_secs4sell, times);
    nexttime_strat4buy = times.buy;
    nexttime_strat4sell = times.sell;
  }

  if (tradeorders) {
    const std::string s_orders = hlp_orderlist2str(*tradeorders);
    const std::string checked = pyfmt("checked {0:s} strategy ({1:s})", s.strattype, s_orders);
    if (tradeorders->empty()) {
      // No account text when this run's balances were not read.
      if (!s.show_statuseachcandle && !s.firstrun && !s.s_equity_account.empty()) {
        qztelegram->telegram_msg(pyfmt("{0:s}  -  [MONEY]\n{1:s}", s.name_telegram, s.s_equity_account));
      }
      qztelegram->telegram_msg(pyfmt("{0:s}  -  [?]\n{1:s}", s.name_telegram, checked));
    } else {
      qztelegram->telegram_msg(pyfmt("{0:s}  -  [?!]\n{1:s}", s.name_telegram, checked));
    }
    console_copy(pyfmt("{0:s}  -  checked strategy ({1:s})", s.name_telegram, s_orders));
  }
  return tradeorders;
}

}  // namespace qz
