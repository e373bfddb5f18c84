// The run variables of one call of QZBot::worker, shared by its steps.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qzbot/internal/failure_notices.h"
#include "qzbot/internal/kept_orders.h"
#include "qzbot/internal/run_timer.h"
#include "qzbot/loop/schedule.h"
#include "qzexchange/client/types.h"

namespace qz::bot {

struct LoopState {
  std::string name_telegram;
  bool strat_startupcheck = false;
  std::int64_t time_firststratcheck = -1;
  bool show_statuseachcandle = false;
  double startbalance_usdt = 0.0;
  Balances mybalances;
  std::string s_equity;
  std::string s_equity_account;
  std::int64_t candleseconds = 0;
  std::int64_t checkevery_secs4buy = 0;
  std::int64_t checkevery_secs4sell = 0;
  // The run's start on the clock the runs are scheduled on: the exchange's
  // when its offset is known (QZBot::market_offset), else this computer's;
  // and on this computer's clock.
  std::int64_t nowtime = 0;
  std::int64_t local_nowtime = 0;
  bool firstrun = true;
  bool planned_end = false;  // the loop ends after this run
  std::string strattype;
  FailureNotices notices;  // the chat's word on steps that fail run after run
  // The orders the store refused, kept beside it for the next start (set
  // when the journal is opened).
  std::optional<KeptOrders> kept;
  RunTimer timer;  // the wait after each run, on the monotonic clock
  // The pairs whose stop-loss sale the last stop-loss check could not send
  // or sell (the next check comes within minutes), those of them whose owed
  // spell the trader was told of, and the pairs that check asked to sell.
  std::vector<std::string> stoploss_owed;
  std::set<std::string> stoploss_owed_told;
  std::set<std::string> stoploss_asked;
  // The stop-loss checks in a row that left a sale owed: the retries are
  // spaced further apart as it grows (stoploss_retry_time).
  int stoploss_owed_checks = 0;
};

}  // namespace qz::bot
