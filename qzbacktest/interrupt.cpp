#include "qzbacktest/interrupt.h"

#include <atomic>
#include <csignal>
#include <iterator>

namespace qz::backtest {

namespace {

// One flag for the process: a signal reaches the process, whichever thread runs.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal flag must be lock-free");

// SIGHUP: the terminal or ssh session the run was started from went away.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCount = static_cast<int>(std::size(kSignals));
struct sigaction previous[kCount];

extern "C" void on_stop_signal(int signum) {
  // The first signal counts; a second Ctrl-C while stopping changes nothing.
  int none = 0;
  stop_signal.compare_exchange_strong(none, signum);
}

void install(int k, struct sigaction* old) {
  // A SIGHUP the program started with ignored (nohup, trap '' HUP) stays
  // ignored: the run was started to outlive its session.
  struct sigaction current {};
  if (kSignals[k] == SIGHUP && sigaction(SIGHUP, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
    if (old != nullptr) *old = current;
    return;
  }
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // Reads and writes that the signal breaks go on: the flag is looked at at
  // the next candle, run or archive step.
  action.sa_flags = SA_RESTART;
  sigaction(kSignals[k], &action, old);
}

}  // namespace

InterruptHandlers::InterruptHandlers() {
  clear_interrupt();
  for (int k = 0; k < kCount; ++k) install(k, &previous[k]);
}

void take_stop_signals_until_exit() {
  for (int k = 0; k < kCount; ++k) install(k, nullptr);
}

InterruptHandlers::~InterruptHandlers() {
  for (int k = 0; k < kCount; ++k) sigaction(kSignals[k], &previous[k], nullptr);
  clear_interrupt();
}

int interrupt_signal() { return stop_signal.load(std::memory_order_relaxed); }

void throw_if_interrupted() {
  if (const int s = interrupt_signal(); s != 0) throw Interrupted{s};
}

void request_interrupt(int signum) { on_stop_signal(signum); }

void clear_interrupt() { stop_signal.store(0); }

const char* signal_name(int signum) {
  switch (signum) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a stop signal";
  }
}

}  // namespace qz::backtest
