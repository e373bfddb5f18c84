// The per-run refresh (balances, equity row, candles), the strategy's
// information messages, the next-check report and the coin-data store.
#include <exception>
#include <optional>
#include <utility>
#include <variant>

#include "qzbot/internal/failure_notices.h"
#include "qzbot/internal/file_claims.h"
#include "qzbot/internal/kept_orders.h"
#include "qzbot/internal/loop_state.h"
#include "qzbot/internal/settings.h"
#include "qzbot/internal/step_failure.h"
#include "qzbot/internal/stop_aware_sleeper.h"
#include "qzbot/internal/store_writes.h"
#include "qzbot/qzbot.h"
#include "qzbot/start/store_check.h"
#include "qzhelper/console.h"
#include "qzhelper/localtime.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

void QZBot::balance_step(bot::LoopState& s) {
  report_followups(s.name_telegram);
  // A real account is read with the executor's tries; the paper account is
  // the booked one whatever the exchange answers. A stop ends the tries.
  std::optional<Balances> read;
  {
    bot::StopAwareSleeper::Armed armed(*waits_);
    read =
        papermode == 0 ? exchange->getbalances_with_tries("qzbot:balance_step()") : exchange->getbalances();
  }
  s.mybalances = read.value_or(Balances{});
  clock_step(s.name_telegram);
  checkpairbalances(pairs, s.mybalances, papermode);
  if (!read) {
    // Balances not read are no zero: no equity row and no account text from
    // them. The amounts of the last read stand for this run's checks, and
    // the executor reads the balances itself before any order.
    s.s_equity_account.clear();
    const std::string text = "no equity row this run - the balances were not read";
    print(text);
    logger("qzbot")->warn("{}", text);
    return;
  }
  QZBot::EquityValuation v = value_account(pairs);
  s.s_equity_account = std::move(v.account_text);
  // The equity file is the account's record, not a part of trading: a row
  // that cannot be written is told and left out, and the next run tries again.
  try {
    append_equity_row(equitycsv, v.row);
    s.notices.worked(*qztelegram, s.name_telegram, bot::kEquityRow);
  } catch (const std::exception&) {
    const bot::Failure f = bot::report_step_failure("Caught an exception while writing the equity row",
                                                    std::current_exception(), bot::kEquityRow);
    s.notices.failed(*qztelegram, s.name_telegram, bot::kEquityRow, f, bot::then_of(bot::kEquityRow));
  }
  if (s.show_statuseachcandle) {
    qztelegram->telegram_msg(pyfmt("{0:s}  -  [MONEY]\n{1:s}", s.name_telegram, s.s_equity_account));
  }
  // The chat gets the account text with this run's check, or at once with
  // show_statuseachcandle.
  console_copy(pyfmt("{0:s}  -  {1:s}", s.name_telegram, s.s_equity_account));
}

void QZBot::clock_step(const std::string& name_telegram) {
  const std::optional<std::string> warning = exchange->clock_warning();
  if (!warning) return;
  console_copy(pyfmt("\nWARNING: {}\n", *warning));
  logger("qzbot")->warn("{}", *warning);
  qztelegram->telegram_msg(pyfmt("{0:s}  -  [WARN]\n{1:s}", name_telegram, *warning));
}

void QZBot::markets_step() {
  // One request at every run: a market that closed since the start takes
  // no order (nor a paper one), one that trades again takes them; a read
  // that fails keeps the status read before, and says so.
  bot::StopAwareSleeper::Armed armed(*waits_);
  exchange->read_markets();
}

void QZBot::candle_step() {
  bot::StopAwareSleeper::Armed armed(*waits_);
  getpairscandles(pairs, *timetable);
  check_aths(pairs);
}

void QZBot::info_step(bot::LoopState& s) {
  try {
    strat->strat_clearinfo();
    strat->strat_createinfos(pairs);
    s.notices.worked(*qztelegram, s.name_telegram, bot::kInfoMessages);
    if (!s.show_statuseachcandle) return;
    const std::optional<InfoStore> stratinfo = strat->strat_getinfo("show");
    if (!stratinfo) return;
    for (const auto& [infotype, value] : *stratinfo) {
      const auto* text = std::get_if<std::string>(&value);
      if (!text || text->empty()) continue;
      qztelegram->telegram_msg(pyfmt("{0:s}  -  [INFO]\n{1:s}", s.name_telegram, *text));
      console_copy(pyfmt("\n\n{0:s}\n{1:s}\n\n", s.name_telegram, *text));
    }
  } catch (...) {
    if (bot::must_pass(std::current_exception())) throw;
    const bot::Failure f =
        bot::report_step_failure("Caught an exception while creating telegram infos messages",
                                 std::current_exception(), bot::kInfoMessages);
    s.notices.failed(*qztelegram, s.name_telegram, bot::kInfoMessages, f, bot::then_of(bot::kInfoMessages));
  }
}

void QZBot::next_check_report(bot::LoopState& s) {
  // The times are the market's; shown on this computer's clock as it stands.
  const double offset = market_offset();
  mydate_sloss = format_localtime(bot::local_time(nexttime_stoploss, offset), "%Y%m%d_%H:%M:%S");
  mydate_strat4buy = format_localtime(bot::local_time(nexttime_strat4buy, offset), "%Y%m%d_%H:%M");
  mydate_strat4sell = format_localtime(bot::local_time(nexttime_strat4sell, offset), "%Y%m%d_%H:%M");
  print(pyfmt("{0:s}  -  next check\nsl: {1:s}\nstrat-buy: {2:s}  / strat-sell: {3:s}\n", s.name_telegram,
              mydate_sloss, mydate_strat4buy, mydate_strat4sell));
  if (s.show_statuseachcandle) {
    qztelegram->telegram_msg(
        pyfmt("{0:s}  -  [WATCH]\nNext Check: \nstoploss: {1:s}\nstrat-buy: {2:s}  / strat-sell: {3:s}",
              s.name_telegram, mydate_sloss, mydate_strat4buy, mydate_strat4sell));
  }
}

void QZBot::keep_positions() {
  const double time_now = env_.clock->now();
  for (auto it = pairs.begin(); it != pairs.end(); ++it) {
    PairData data = it->second.getpairdata();
    // With the first candle the high counts, a restart raises the stored
    // high by the candles it has not counted, also those it never got.
    data.insert_or_assign("athsince", high_since_value(it->first));
    store_writes_->coindata(data, time_now);
  }
  // A paper fill the store has not taken goes in with the account it left
  // (the journal writes both at once): the account never goes in alone.
  if (papermode != 0 && exchange->journal().unwritten_paper().empty())
    store_writes_->paper_account(paper_account());
}

void QZBot::stop_if_store_damaged() {
  const std::string damage = db->damage();
  if (damage.empty()) return;
  const std::string dbfile = bot::setting(config, "database", "dbfile");
  const std::string store = strip_control(bot::absolute_of(dbfile).string());
  const std::string text = pyfmt(
      "the store '{}' is damaged ({}): the bot stops rather than trade on what only its memory holds; the "
      "orders the store did not take are kept in '{}'. {}",
      store, strip_control(damage), strip_control(bot::KeptOrders::file_of(dbfile)),
      bot::restore_advice(store));
  print("\nERROR - " + text);
  logger("qzbot")->error("{}", text);
  throw bot::StoreDamaged(text);
}

void QZBot::store_coindata(bot::LoopState& s) {
  keep_positions();
  const std::optional<bot::Failure> f = store_writes_->end_run();
  // A damaged store is no busy one: no later run would write it.
  stop_if_store_damaged();
  if (f) {
    s.notices.failed(*qztelegram, s.name_telegram, bot::kStoreWrite, *f, bot::then_of(bot::kStoreWrite));
  } else {
    s.notices.worked(*qztelegram, s.name_telegram, bot::kStoreWrite);
  }
}

}  // namespace qz
