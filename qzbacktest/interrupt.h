// SIGINT, SIGTERM and SIGHUP (the terminal or ssh session went away) end a
// backtester run in order instead of killing it mid-write. The handler only records the signal; the program
// looks at it between two candles of a run, before it starts a run, a pair's candles or a drawn set, and
// while it writes a zip archive, and unwinds with Interrupted: no new run starts, a run's unfinished
// protocols and the archive's temporary file are removed, and the program ends with status 128 + the signal
// (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP). A SIGHUP ignored when the program started (nohup) stays
// ignored.
//
//   qz::backtest::InterruptHandlers handlers;   // installed while the object lives
//   for (...) { qz::backtest::throw_if_interrupted(); step(); }
//   catch (const qz::backtest::Interrupted& e) { return 128 + e.signum; }
#pragma once

namespace qz::backtest {

// Thrown once a stop signal came. Not a std::exception: handlers for ordinary
// errors let it pass.
struct Interrupted {
  int signum = 0;
};

// Clears the flag and installs the handler for the stop signals; the
// destructor puts the handlers back that were there before and clears the
// flag again. One at a time.
class InterruptHandlers {
 public:
  InterruptHandlers();
  ~InterruptHandlers();
  InterruptHandlers(const InterruptHandlers&) = delete;
  InterruptHandlers& operator=(const InterruptHandlers&) = delete;
};

// For a program's main: from here to the process's end a stop signal only
// sets the flag, also after the last InterruptHandlers has put the handlers
// back. A signal that comes once the run has ended (while the program
// unwinds and exits) then has nothing left to stop, and the program ends
// with the status its run gave, however many signals come.
void take_stop_signals_until_exit();

// The stop signal that came (its number), or 0.
int interrupt_signal();
// Throws Interrupted when a stop signal came.
void throw_if_interrupted();
// Sets the flag as the signal would (tests), and clears it again.
void request_interrupt(int signum);
void clear_interrupt();

// "SIGINT", "SIGTERM", "SIGHUP", else "a stop signal".
const char* signal_name(int signum);

}  // namespace qz::backtest
