#include "qzbot/start/signals.h"

#include <atomic>
#include <csignal>

#include <unistd.h>

namespace qz::bot {

namespace {

// The signal's number, 0 for none.
std::atomic<int> stop_requested{0};
// Set before the bot sends itself SIGTERM (/shutdown, /restart).
std::atomic<bool> own_sigterm{false};
std::atomic<bool> end_planned{false};
static_assert(std::atomic<int>::is_always_lock_free, "the signal flag must be lock-free");

extern "C" void signal_handler(int signum) { stop_requested.store(signum); }

void set_handler(int signum, void (*fn)(int)) {
  struct sigaction action {};
  action.sa_handler = fn;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signum, &action, nullptr);
}

}  // namespace

void install_signal_handler() {
  for (int s : {SIGINT, SIGTERM, SIGABRT}) set_handler(s, signal_handler);
}

void restore_default_signals() {
  for (int s : {SIGINT, SIGTERM, SIGABRT}) set_handler(s, SIG_DFL);
}

int take_signal() { return stop_requested.exchange(0); }

bool stop_requested_by(int signum) {
  if (signum == SIGTERM) return !own_sigterm.exchange(false);
  return signum == SIGINT;
}

const char* signal_name(int signum) {
  switch (signum) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "a signal";
  }
}

bool stop_pending() { return stop_requested.load() != 0; }

void request_stop(int signum) { stop_requested.store(signum); }

void request_planned_end() { end_planned.store(true); }

bool take_planned_end() { return end_planned.exchange(false); }

void sigterm_self() {
  own_sigterm.store(true);
  ::kill(::getpid(), SIGTERM);
}

}  // namespace qz::bot
