// The chat's word on a step of the main loop that fails run after run (the
// stop-loss check, the strategy check, executing orders, the equity row):
// told once with its reason and what happens next, and once more when the
// step works again. The console and the log still get every failure.
//
//   bot::FailureNotices notices;
//   notices.failed(chat, name, "stop-loss check", failure, "will retry at every run");
//   //  -> "<name>  -  [WARN]\nstop-loss check failed: <reason>; will retry at every run"
//   notices.worked(chat, name, "stop-loss check");   // -> "...[INFO]\nstop-loss check works again"
//
// The same failure is one whose kind and text agree once their digits are
// left aside: a timeout's milliseconds or an order id make no new failure,
// another reason does.
#pragma once

#include <map>
#include <string>

#include "qzbot/start/failure.h"
#include "qztelegram/qztelegram.h"

namespace qz::bot {

// The steps, as the chat names them.
inline constexpr const char* kInfoMessages = "strategy's information messages";
inline constexpr const char* kStopLossCheck = "stop-loss check";
inline constexpr const char* kStopLossOrders = "executing the stop-loss's orders";
inline constexpr const char* kStrategyCheck = "strategy check";
inline constexpr const char* kStrategyOrders = "executing the strategy's orders";
inline constexpr const char* kEquityRow = "writing the equity file";
inline constexpr const char* kStoreWrite = "writing the store";

// What follows a failure of `step`: a check is tried again at the next run;
// orders that failed halfway may stand; the equity row waits for the next.
const char* then_of(const std::string& step);

class FailureNotices {
 public:
  // Sends "[WARN] <step> failed: <text>; <then>" unless this failure of
  // `step` was the last one told.
  void failed(QZTelegram& chat, const std::string& name_telegram, const std::string& step, const Failure& f,
              const std::string& then);
  // Sends "[INFO] <step> works again" when a failure of `step` was told.
  void worked(QZTelegram& chat, const std::string& name_telegram, const std::string& step);

 private:
  std::map<std::string, std::string> told_;  // step -> the failure told
};

}  // namespace qz::bot
