// A paper bot's account across a restart: its free USDT and what it holds
// of each pair are kept in the store after every run and every chat order
// (with the pairs' coin data: the buy price the order set), and a start goes
// on with them (the all-time highs and buy prices come back with the coin
// data, as a real bot's do).
#include "qzbot/internal/reply.h"
#include "qzbot/internal/store_writes.h"
#include "qzbot/qzbot.h"
#include "qzhelper/console.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

QZDatabase::PaperAccount QZBot::paper_account() const {
  QZDatabase::PaperAccount account{{"USDT", balance_usdt}};
  for (auto it = pairs.begin(); it != pairs.end(); ++it) {
    if (it->second.getamount() > 0.0) account.emplace_back(it->first, it->second.getamount());
  }
  return account;
}

void QZBot::keep_paper_order(const std::string& warn_head) {
  keep_positions();
  // Written now, not at the next run: a kill before it would lose the order.
  if (const std::optional<bot::Failure> f = store_writes_->end_run())
    qztelegram->telegram_msg(warn_head +
                             pyfmt("The paper account could not be written to the store ({}): a start "
                                   "before the next run would not know this order; the next run writes it.",
                                   bot::failure_reason(f->text)));
}

void QZBot::restore_paper_account() {
  const QZDatabase::PaperAccount kept = db->retrievePaperAccount();
  if (kept.empty()) return;  // a new paper account: the configured start balance
  for (auto it = pairs.begin(); it != pairs.end(); ++it) it.value().setamount(0.0);
  std::string held;
  for (const auto& [name, amount] : kept) {
    if (name == "USDT") {
      balance_usdt = amount;
    } else if (auto pair = pairs.find(name); pair != pairs.end()) {
      pair.value().setamount(amount);
    } else {
      // A pair the bot no longer trades: its coins are not valued.
      logger("qzbot")->warn("paper account: {} {} kept for a pair the bot does not trade", amount,
                            strip_control(name));
      continue;
    }
    held += pyfmt("{}{} {}", held.empty() ? "" : ", ", amount, strip_control(name));
  }
  const std::string text = "paper account restored from the store: " + held;
  print(text);
  logger("qzbot")->info("{}", text);
  checkpairbalances(pairs, {}, 1);
}

}  // namespace qz
