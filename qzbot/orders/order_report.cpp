// The execution of an order list and its report: one "[EURO]" message per
// result, the balances read again and reconciled, the account valued (its
// text is returned); the later fates of the account's orders, whose buys set
// the buy price; and the final reports the journal keeps until the chat has
// taken them.
#include <cmath>
#include <optional>

#include "qzbot/internal/step_failure.h"
#include "qzbot/qzbot.h"
#include "qzhelper/console.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"

namespace qz {

void QZBot::send_result_lines(const std::vector<std::string>& lines, const std::vector<std::int64_t>& keys,
                              const std::string& name_telegram) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::int64_t key = i < keys.size() ? keys[i] : 0;
    const std::string text = pyfmt("{0:s}  -  [EURO]\n{1:s}", name_telegram, lines[i]);
    if (key != 0) {
      // An order's final report: kept until the chat has taken it; while
      // the chat asks to wait, it waits in line with the run's messages.
      reports_shown_.insert(key);
      qztelegram->deliver(text, key);
      note_delivered_reports();
    } else {
      qztelegram->telegram_msg(text);
    }
    console_copy(pyfmt("{0:s}  -  {1:s}", name_telegram, lines[i]));
  }
}

bool QZBot::deliver_report(std::int64_t key, const std::string& name_telegram) {
  const TrackedOrder* o = exchange->journal().get(key);
  if (!o || !o->ended() || o->delivered) return true;
  const QZTelegram::Delivery d =
      qztelegram->deliver(pyfmt("{0:s}  -  {1:s}\n{2:s}", name_telegram, o->report_tag, o->report), key);
  note_delivered_reports();
  return d != QZTelegram::Delivery::failed;
}

void QZBot::note_delivered_reports() {
  if (!exchange) return;
  for (const std::int64_t key : qztelegram->take_delivered()) exchange->journal().note_delivered(key);
}

void QZBot::deliver_pending_reports(const std::string& name_telegram) {
  note_delivered_reports();
  for (const TrackedOrder& o : exchange->journal().undelivered()) {
    if (reports_shown_.insert(o.key).second) console_copy(pyfmt("{0:s}  -  {1:s}", name_telegram, o.report));
    // One the chat refuses stays pending (the chat's answer is said once)
    // and the later ones go on; while the chat service is not reached, the
    // next run tries again, in order.
    if (!deliver_report(o.key, name_telegram)) return;
  }
}

std::string QZBot::execute_and_report(OrderList& tradeorders, const std::string& name_telegram,
                                      std::vector<HeldBackSale>* held_back, bool retry) {
  ExecutionResult result = exchange->executeorders(tradeorders, pairs, balance_usdt);
  if (held_back) *held_back = std::move(result.held_back);
  if (papermode == 1) balance_usdt = result.balance_usdt;
  send_result_lines(result.lines, result.report_keys, name_telegram);
  const Balances mybalances = exchange->getbalances();
  checkpairbalances(pairs, mybalances, papermode);
  std::string s_equity = checkequity(pairs);
  // An owed sale's retry that told nothing is no news: the chat would hear
  // the same account every few minutes while the spell lasts (checkequity
  // has put it on the console).
  if (!retry || !result.lines.empty())
    qztelegram->telegram_msg(pyfmt("{0:s}  -  [MONEY]\n{1:s}", name_telegram, s_equity));
  return s_equity;
}

void QZBot::report_followups(const std::string& name_telegram) {
  // What the chat did not take before (or a kill kept from it) goes first.
  deliver_pending_reports(name_telegram);
  const OrderLines followed = exchange->followup_orders();
  send_result_lines(followed.lines, followed.report_keys, name_telegram);
  book_buy_prices();
}

void QZBot::look_up_doubts_step(const std::string& name_telegram) {
  // While the exchange asks not to be asked, a look-up would wait out its
  // rest in the wait, holding the next run back: they go on after it.
  if (papermode != 0 || !exchange || exchange->exchange_wait_until()) return;
  const std::optional<double> due = exchange->doubt_look_up_due();
  if (!due || *due > env_.clock->monotonic()) return;
  try {
    const OrderLines looked = exchange->look_up_doubts();
    send_result_lines(looked.lines, looked.report_keys, name_telegram);
    book_buy_prices();
  } catch (...) {
    if (bot::must_pass(std::current_exception())) throw;
    bot::report_step_failure("Caught an exception while looking up the buys in doubt",
                             std::current_exception(), "looking up the buys in doubt");
  }
}

void QZBot::book_buy_prices() {
  // A buy's fill sets the buy price as the placement does (in USDT, a BTC
  // fill at BTC/USDT's mid price); the holding itself comes from the balances.
  exchange->book_buy_prices(pairs, [this]() -> std::optional<double> {
    try {
      const Ticker t = exchange->getoneticker("BTC/USDT");
      const double mid = (t.bid + t.ask) * 0.5;
      if (std::isfinite(mid) && mid > 0.0) return mid;
      logger("qzbot")->warn("buy prices in BTC not set: BTC/USDT has no price (bid {}, ask {})", t.bid,
                            t.ask);
    } catch (const std::exception& e) {
      logger("qzbot")->warn("buy prices in BTC not set: BTC/USDT not read - {}", e.what());
    }
    return std::nullopt;
  });
}

}  // namespace qz
