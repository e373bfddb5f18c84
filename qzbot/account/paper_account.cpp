// A paper bot's account across a restart: its free USDT and what it holds
// of each pair are kept in the store with every paper order (in the
// order's own write: the journal and the account never part), and after
// every run and every chat order (with the pairs' coin data: the buy price
// the order set), and a start goes on with them (the all-time highs and
// buy prices come back with the coin data, as a real bot's do).
#include "qzbot/internal/loop_state.h"
#include "qzbot/internal/reply.h"
#include "qzbot/internal/settings.h"
#include "qzbot/internal/step_failure.h"
#include "qzbot/internal/store_writes.h"
#include "qzbot/qzbot.h"
#include "qzhelper/console.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

QZDatabase::PaperAccount QZBot::paper_account() const {
  return exchange->paper_holdings(pairs, balance_usdt);
}

void QZBot::keep_paper_order(const std::string& warn_head) {
  keep_positions();
  // Written now, not at the next run: a kill before it would lose the order.
  const std::optional<bot::Failure> f = store_writes_->end_run();
  stop_if_store_damaged();
  if (f)
    qztelegram->telegram_msg(warn_head +
                             pyfmt("The paper account could not be written to the store ({}): a start "
                                   "before the next run would not know this order; the next run writes it.",
                                   bot::failure_reason(f->text)));
}

void QZBot::restore_paper_account() {
  // A paper fill a stop kept beside the store, which the store still
  // refuses, holds the account as it left it: the store's is from before.
  const UnwrittenPaper& unwritten = exchange->journal().unwritten_paper();
  const QZDatabase::PaperAccount kept =
      unwritten.empty() ? db->retrievePaperAccount() : unwritten.rbegin()->second;
  if (kept.empty()) return;  // a new paper account: the configured start balance
  for (auto it = pairs.begin(); it != pairs.end(); ++it) it.value().setamount(0.0);
  QZDatabase::PaperAccount untraded_held;
  std::string held, untraded;
  for (const auto& [name, amount] : kept) {
    if (name == "USDT") {
      balance_usdt = amount;
    } else if (auto pair = pairs.find(name); pair != pairs.end()) {
      pair.value().setamount(amount);
    } else {
      // A pair the bot does not trade now (the white or black list left it
      // out): its coins stay the account's, kept as they are and not valued,
      // and are traded again once the pair is.
      untraded_held.emplace_back(name, amount);
      untraded += pyfmt("{}{} {}", untraded.empty() ? "" : ", ", amount, strip_control(name));
      continue;
    }
    held += pyfmt("{}{} {}", held.empty() ? "" : ", ", amount, strip_control(name));
  }
  // What is held of pairs not traded now stays the account's, written with
  // every paper order and run.
  exchange->set_paper_untraded(std::move(untraded_held));
  const std::string text = pyfmt("paper account restored from {}: {}",
                                 unwritten.empty() ? "the store" : "the orders kept beside it", held);
  print(text);
  logger("qzbot")->info("{}", text);
  if (!untraded.empty()) {
    const std::string warn = "paper account: held, but not traded now (kept, not valued): " + untraded;
    print(warn);
    logger("qzbot")->warn("{}", warn);
    qztelegram->telegram_msg(pyfmt("{0:s}  -  [WARN]\n{1:s}",
                                   bot::setting(config, "telegram", "name_telegram"), html_escape(warn)));
  }
  checkpairbalances(pairs, {}, 1);
}

bool QZBot::set_paper_run_aside(bot::LoopState& s) {
  try {
    const QZDatabase::PaperAccount kept = db->retrievePaperAccount();
    if (kept.empty()) return true;
    // The paper run's highs and buy prices are no position of the exchange's
    // account: a coin it holds for real would be judged by the paper buy price.
    // Stored as none, they stay in the store's history.
    const double now = env_.clock->now();
    std::vector<std::string> cleared;
    for (const auto& [name, pair] : pairs) {
      const OrderedMap<std::string, Value> stored = db->retrieveCoinData(name);
      QZDatabase::CoinData none{{"pairname", Value(name)}};
      for (const char* field : {"ath", "athsince", "buyprice"}) {
        if (auto it = stored.find(field); it != stored.end() && !it->second.is_none()) none[field] = Value();
      }
      if (none.size() == 1) continue;
      db->storeCoinData(none, now);
      cleared.push_back(name);
    }
    db->setPaperAccountAside(now);
    std::vector<std::string> held;
    for (const auto& [name, amount] : kept) held.push_back(pyfmt("{} {}", amount, name));
    const std::string text = pyfmt(
        "this store held a paper run (its paper account: {}): trading for real starts from the exchange's "
        "balances; the paper account is set aside in the store, its orders stay in the journal as they "
        "ended, and {} - a new dbfile keeps paper and real trading apart",
        join(held, ", "),
        cleared.empty() ? std::string("it left no position")
                        : "no high or buy price of it is carried over (" + join(cleared, ", ") + ")");
    print("Warn - " + text);
    logger("qzbot")->warn("{}", text);
    qztelegram->telegram_msg(pyfmt("{0:s}  -  [WARN]\n{1:s}", s.name_telegram, html_escape(text)));
    return true;
  } catch (const std::exception&) {
    // Another program holds the store's lock, or the disk is full: the start
    // (and with it the stop-loss) goes on. The paper positions stay in the
    // store and are not taken (what was cleared before the failure is none
    // already); the next start sets them aside.
    const bot::Failure f = bot::report_step_failure("Caught an exception while writing the store",
                                                    std::current_exception(), bot::kStoreWrite);
    const std::string then =
        "the paper run's account could not be set aside in the store: trading for real starts from the "
        "exchange's balances, no high or buy price of the paper run is carried over, and the next start sets "
        "it aside";
    print("Warn - " + then);
    logger("qzbot")->warn("{}", then);
    s.notices.failed(*qztelegram, s.name_telegram, bot::kStoreWrite, f, then);
    return false;
  }
}

}  // namespace qz
