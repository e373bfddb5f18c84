// How the main loop's self-guarded steps report a failure they caught: three
// error records in the log, the kind in words and the text on the console and the step in
// which it arose ("Error in step: stop-loss check"). The chat's word on it is
// FailureNotices' (failure_notices.h).
#pragma once

#include <exception>
#include <string>

#include "qzbot/start/failure.h"
#include "qzhelper/exceptions.h"

namespace qz::bot {

// Returns the description it reported.
Failure report_step_failure(const std::string& logtext, const std::exception_ptr& failure,
                            const std::string& step);

// True for the failures a step must let through: the program's exit request,
// the stop of the bot and a damaged store.
bool must_pass(const std::exception_ptr& failure);
// The stops that were asked for (the exit request, the stop of the bot):
// the chat's last word is a plain "shutdown".
bool asked_to_stop(const std::exception_ptr& failure);

// Raised by the wait when the Telegram bridge was stopped (a signal,
// /shutdown or /restart): it ends the main loop.
class BotStopped : public QZException {
 public:
  BotStopped() : QZException("the bot was stopped") {}
  const char* name() const override { return "BotStopped"; }
};

// Raised when a write found the store's file damaged: no wait mends it, and
// a bot that went on would keep its journal, positions and paper account in
// memory only. It ends the main loop, whose stop keeps the orders the store
// did not take beside it.
class StoreDamaged : public QZException {
 public:
  explicit StoreDamaged(const std::string& text) : QZException(text) {}
  const char* name() const override { return "StoreDamaged"; }
};

}  // namespace qz::bot
