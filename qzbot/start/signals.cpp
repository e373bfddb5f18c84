#include "qzbot/start/signals.h"

#include <atomic>
#include <csignal>

#include <unistd.h>

namespace qz::bot {

namespace {

std::atomic<bool> stop_requested{false};
std::atomic<bool> end_planned{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal flag must be lock-free");

extern "C" void signal_handler(int /*signum*/) { stop_requested.store(true); }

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

bool take_signal() { return stop_requested.exchange(false); }

bool stop_pending() { return stop_requested.load(); }

void request_stop() { stop_requested.store(true); }

void request_planned_end() { end_planned.store(true); }

bool take_planned_end() { return end_planned.exchange(false); }

void sigterm_self() { ::kill(::getpid(), SIGTERM); }

}  // namespace qz::bot
