// The bot's stop signals. The handler only sets an atomic flag; the bot's
// thread takes the flag between two steps (QZBot::handle_signal) and stops
// the Telegram bridge there.
#pragma once

#include <csignal>

namespace qz::bot {

// Installs the handler for SIGINT, SIGTERM and SIGABRT, in that order.
void install_signal_handler();
// Puts the three signals back to their default effect (tests; end of run).
void restore_default_signals();
// The number of the signal that asked for the stop, once after each signal
// (the flag is cleared by taking it); 0 when none came.
int take_signal();
// Whether a stop by this signal was asked for from outside the bot (SIGINT,
// SIGTERM, not the bot's own SIGTERM of /shutdown and /restart): it ends
// with status 0 after a clean stop.
bool stop_requested_by(int signum);
// "SIGTERM", "SIGINT", "SIGABRT".
const char* signal_name(int signum);
// Whether a signal waits to be taken (the flag is left as it is).
bool stop_pending();
// Sets the flag as a signal would (tests); by default as a stop that was not
// asked for from outside (status 1, as the tests' stops have always ended).
void request_stop(int signum = SIGABRT);
// A planned end, not a signal (the demo's end of its simulated span): the
// loop ends at its next wait and the bot shuts down as after /shutdown (exit
// code 0), without a signal's lines. True once after each request.
void request_planned_end();
bool take_planned_end();
// Sends SIGTERM to the bot's own process (/shutdown, /restart).
void sigterm_self();

}  // namespace qz::bot
