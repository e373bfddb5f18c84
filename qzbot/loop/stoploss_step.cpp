// The stop-loss check of every run: held coins that are to be sold now are
// sold at once. Its failures are reported and the run goes on.
#include <algorithm>
#include <deque>
#include <iostream>
#include <string>
#include <vector>

#include "qzbot/internal/failure_notices.h"
#include "qzbot/internal/loop_state.h"
#include "qzbot/internal/step_failure.h"
#include "qzbot/internal/stop_aware_sleeper.h"
#include "qzbot/qzbot.h"
#include "qzhelper/console.h"
#include "qzhelper/logging.h"
#include "qzhelper/orderlist.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

void add_once(std::vector<std::string>& pairs, const std::string& pairname) {
  if (std::find(pairs.begin(), pairs.end(), pairname) == pairs.end()) pairs.push_back(pairname);
}

// The pairs of the stop-loss sales written down after `before` (a journal
// key) whose last sale of the pair has not sold all it was sent to sell:
// refused, resting unfilled or part filled, its answer unknown ("sending"),
// never found. What it left unsold is the next check's: that check takes
// back what stands (the executor cancels the bot's own orders of the pair
// first) and sells only what is free.
std::vector<std::string> unsold_stoploss_sales(const std::deque<TrackedOrder>& orders, std::int64_t before) {
  std::vector<std::pair<std::string, bool>> last;  // pair, whether its last sale filled
  for (const TrackedOrder& t : orders) {
    if (t.key <= before || t.origin != Origin::stoploss || t.side != Side::sell) continue;
    const bool filled = t.state == OrderState::filled;
    auto it = std::find_if(last.begin(), last.end(), [&](const auto& p) { return p.first == t.pairname; });
    if (it == last.end()) {
      last.emplace_back(t.pairname, filled);
    } else {
      it->second = filled;
    }
  }
  std::vector<std::string> pairs;
  for (const auto& [pairname, filled] : last)
    if (!filled) pairs.push_back(pairname);
  return pairs;
}

std::int64_t last_key(const std::deque<TrackedOrder>& orders) {
  std::int64_t key = 0;
  for (const TrackedOrder& t : orders) key = std::max(key, t.key);
  return key;
}

}  // namespace

void QZBot::stoploss_step(bot::LoopState& s) {
  const std::int64_t before = last_key(exchange->journal().orders());
  const std::vector<HeldBackSale> held_back = stoploss_sales(s);
  // The one place that decides what the stop-loss owes. A pair whose check
  // asked for a sale is owed until its coins are sold (what is left is dust)
  // or the check no longer asks for a sale: its last sale of this check did
  // not sell all (refused, resting, part filled, its answer unknown, never
  // found), or it was not sent for a reason that may pass within minutes
  // (its coins locked in orders - the bot's own whose cancels were not
  // confirmed, or the user's, which are never cancelled - market data or
  // balances not read). Nothing held, dust, a market not trading: not owed.
  // The next check comes within minutes (run_once, spaced out by
  // stoploss_retry_time as the spell goes on), said once until none is
  // owed. One a stop held back is the next start's.
  s.stoploss_owed.clear();
  if (!waits_->stopped()) {
    s.stoploss_owed = unsold_stoploss_sales(exchange->journal().orders(), before);
    for (const HeldBackSale& h : held_back) add_once(s.stoploss_owed, h.pairname);
  }
  s.stoploss_owed_checks = s.stoploss_owed.empty() ? 0 : s.stoploss_owed_checks + 1;
  if (s.stoploss_owed.empty()) {
    s.stoploss_owed_said = false;
  } else if (!s.stoploss_owed_said) {
    s.stoploss_owed_said = true;
    const std::string text = pyfmt(
        "the stop-loss sale of {} did not go out - the stop-loss check comes again in {} minutes (or as the "
        "exchange's wait ends), and so on until it goes out",
        join(s.stoploss_owed, ", "), bot::kStopLossRetrySecs / 60);
    console_copy(pyfmt("\nWARNING: {}\n", text));
    logger("qzbot")->warn("{}", text);
    qztelegram->telegram_msg(pyfmt("{0:s}  -  [WARN]\n{1:s}", s.name_telegram, text));
  }
}

std::vector<HeldBackSale> QZBot::stoploss_sales(bot::LoopState& s) {
  std::vector<HeldBackSale> held_back;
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
      s.s_equity_account = execute_and_report(tradeorders, s.name_telegram, &held_back);
      s.notices.worked(*qztelegram, s.name_telegram, step);
    }
  } catch (...) {
    if (bot::must_pass(std::current_exception())) throw;
    const bot::Failure f = bot::report_step_failure("Caught an exception while checking stop losses",
                                                    std::current_exception(), step);
    s.notices.failed(*qztelegram, s.name_telegram, step, f, bot::then_of(step));
  }
  std::cout.flush();
  return held_back;
}

}  // namespace qz
