// The stop-loss check of every run: held coins that are to be sold now are
// sold at once. Its failures are reported and the run goes on.
#include <algorithm>
#include <deque>
#include <iostream>
#include <iterator>
#include <set>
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

// Per pair of the stop-loss sales written down after `before` (a journal
// key), whether its last sale of this check has not sold all it was sent to
// sell, and why: refused (as the account kept it: the exchange, or the
// client for the request rate, said it is surely not there), resting
// unfilled or part filled, its answer unknown ("sending"), never found.
// What it left unsold is the next check's: that check takes back what
// stands (the executor cancels the bot's own orders of the pair first) and
// sells only what is free.
std::vector<HeldBackSale> unsold_stoploss_sales(QZExchange& exchange, std::int64_t before) {
  std::vector<const TrackedOrder*> last;  // per pair, its last sale
  for (const TrackedOrder& t : exchange.journal().orders()) {
    if (t.key <= before || t.origin != Origin::stoploss || t.side != Side::sell) continue;
    auto it = std::find_if(last.begin(), last.end(),
                           [&](const TrackedOrder* p) { return p->pairname == t.pairname; });
    if (it == last.end()) {
      last.push_back(&t);
    } else {
      *it = &t;
    }
  }
  std::vector<HeldBackSale> unsold;
  for (const TrackedOrder* t : last) {
    const auto why = HeldBackSale::Why::unsold;
    switch (t->state) {
      case OrderState::filled:
        break;
      case OrderState::not_placed:
      case OrderState::not_taken:
        unsold.push_back(exchange.refusal_of(t->key).value_or(
            HeldBackSale{t->pairname, HeldBackSale::Why::refused, "refused", ""}));
        break;
      case OrderState::open:
        unsold.push_back({t->pairname, why, pyfmt("rests unfilled at {}", t->price), ""});
        break;
      case OrderState::partly_filled:
        unsold.push_back({t->pairname, why,
                          pyfmt("{} of {} sold, the rest rests at {}", t->filled, t->amount, t->price), ""});
        break;
      case OrderState::sending:
        unsold.push_back({t->pairname, why, "no answer that tells whether the exchange took it", ""});
        break;
      default:
        unsold.push_back({t->pairname, why, "the exchange never showed it", ""});
        break;
    }
  }
  return unsold;
}

std::int64_t last_key(const std::deque<TrackedOrder>& orders) {
  std::int64_t key = 0;
  for (const TrackedOrder& t : orders) key = std::max(key, t.key);
  return key;
}

// "the stop-loss sale of ETH did not sell (order book unusable: no bids) -
// tried again in 3 minutes until it sells": why in parentheses where it is
// known, with the exchange's words where it gave any.
std::string owed_line(const std::string& coin, const HeldBackSale& h) {
  std::string why = h.reason;
  if (!h.words.empty()) why += (why.empty() ? "" : "; ") + std::string("the exchange said ") + h.words;
  return pyfmt("the stop-loss sale of {} did not sell{} - tried again in {} minutes until it sells",
               strip_control(coin), why.empty() ? "" : " (" + strip_control(why) + ")",
               bot::kStopLossRetrySecs / 60);
}

}  // namespace

void QZBot::stoploss_step(bot::LoopState& s) {
  const std::int64_t before = last_key(exchange->journal().orders());
  // A check that comes again for owed sales: what it cannot send again (or
  // finds sold, or dust) of the pairs the check before asked to sell goes
  // to the log only; the trader hears once per owed spell.
  std::set<std::string> quiet;
  if (!s.stoploss_owed.empty()) {
    quiet = s.stoploss_asked;
    quiet.insert(s.stoploss_owed.begin(), s.stoploss_owed.end());
  }
  exchange->set_owed_sales(quiet);
  std::vector<HeldBackSale> held_back;
  try {
    held_back = stoploss_sales(s, quiet);
  } catch (...) {
    exchange->set_owed_sales({});
    throw;
  }
  exchange->set_owed_sales({});
  // The one place that decides what the stop-loss owes. A pair whose check
  // asked for a sale is owed until its coins are sold (what is left is dust)
  // or the check no longer asks for a sale: its last sale of this check did
  // not sell all (refused, resting, part filled, its answer unknown, never
  // found), or it was not sent, or sold only what was free, for a reason
  // that may pass within minutes (its coins, or some of them, locked in
  // orders - the bot's own whose cancels were not confirmed, or the
  // user's, which are never cancelled - market data or balances not read,
  // its market not trading). Nothing held, dust: not owed. The next check
  // comes within minutes (run_once, spaced out by stoploss_retry_time as
  // the spell goes on), said once per pair until it sells or is no longer
  // asked for. One a stop held back is the next start's.
  s.stoploss_owed.clear();
  std::vector<HeldBackSale> owed;
  bool sent = false;
  if (!waits_->stopped()) {
    owed = unsold_stoploss_sales(*exchange, before);
    sent = !owed.empty();
    owed.insert(owed.end(), held_back.begin(), held_back.end());
  }
  for (const HeldBackSale& h : owed) add_once(s.stoploss_owed, h.pairname);
  // Only the checks that sent a sale which did not sell space the retries
  // further apart: one that sent nothing (coins locked, a market not
  // trading, data not read) cost the exchange no order, and its pair sells
  // at the first check after what held it passes. A market not trading
  // brings the checks back to every three minutes however far apart the
  // spell's sales had grown: each only reads the markets, no order goes
  // into the market while it stays closed, and the sale goes out within
  // minutes of it trading again; the sales from then on are spaced as a
  // new spell's (3, 6, 12 ... minutes), the closed checks having sent none.
  const bool closed = std::any_of(owed.begin(), owed.end(),
                                  [](const HeldBackSale& h) { return h.why == HeldBackSale::Why::closed; });
  // (A check that sent a sale which did not sell leaves its pair owed.)
  if (sent) {
    ++s.stoploss_owed_checks;
  } else if (s.stoploss_owed.empty() || closed) {
    s.stoploss_owed_checks = 0;
  }
  // A spell ends when its pair is no longer owed: sold, dust, or the check
  // no longer asks for a sale.
  for (auto it = s.stoploss_owed_told.begin(); it != s.stoploss_owed_told.end();) {
    it = std::find(s.stoploss_owed.begin(), s.stoploss_owed.end(), *it) == s.stoploss_owed.end()
             ? s.stoploss_owed_told.erase(it)
             : std::next(it);
  }
  for (const HeldBackSale& h : owed) {
    if (!s.stoploss_owed_told.insert(h.pairname).second) continue;
    const std::string text = owed_line(exchange->base_of(h.pairname), h);
    console_copy(pyfmt("\nWARNING: {}\n", text));
    logger("qzbot")->warn("{}", text);
    qztelegram->telegram_msg(pyfmt("{0:s}  -  [WARN]\n{1:s}", s.name_telegram, html_escape(text)));
  }
}

std::vector<HeldBackSale> QZBot::stoploss_sales(bot::LoopState& s, const std::set<std::string>& quiet) {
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
    // A check that comes again only for what the one before asked to sell
    // is no news to the chat.
    const bool news = std::any_of(tradeorders.begin(), tradeorders.end(),
                                  [&](const TradeOrder& o) { return quiet.count(o.orderpairname) == 0; });
    if (tradeorders.empty()) {
      if (s.show_statuseachcandle) {
        qztelegram->telegram_msg(
            pyfmt("{0:s}  -  [?]\nchecked stoplosses ({1:s})", s.name_telegram, s_orders));
        console_copy(checked);
      } else {
        print(checked);
      }
    } else {
      if (news) {
        qztelegram->telegram_msg(
            pyfmt("{0:s}  -  [?!]\nchecked stoplosses ({1:s})", s.name_telegram, s_orders));
        console_copy(checked);
      } else {
        print(checked);
      }
    }
    s.stoploss_asked.clear();
    for (const TradeOrder& o : tradeorders) s.stoploss_asked.insert(o.orderpairname);
    // The account after the sales is the one the run's later reports show.
    if (!tradeorders.empty()) {
      step = bot::kStopLossOrders;
      s.s_equity_account = execute_and_report(tradeorders, s.name_telegram, &held_back, !news);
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
