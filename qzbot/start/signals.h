// The bot's stop signals. The handler only sets an atomic flag; the bot's
// thread takes the flag between two steps (QZBot::handle_signal) and stops
// the Telegram bridge there.
#pragma once

namespace qz::bot {

// Installs the handler for SIGINT, SIGTERM and SIGABRT, in that order.
void install_signal_handler();
// Puts the three signals back to their default effect (tests; end of run).
void restore_default_signals();
// True once after each signal (the flag is cleared by taking it).
bool take_signal();
// Whether a signal waits to be taken (the flag is left as it is).
bool stop_pending();
// Sets the flag as a signal would (tests).
void request_stop();
// A planned end, not a signal (the demo's end of its simulated span): the
// loop ends at its next wait and the bot shuts down as after /shutdown (exit
// code 0), without a signal's lines. True once after each request.
void request_planned_end();
bool take_planned_end();
// Sends SIGTERM to the bot's own process (/shutdown, /restart).
void sigterm_self();

}  // namespace qz::bot
