// The bot's paper demo: the real bot program (qzbot_program) in paper mode
// on a configuration file, against a replay exchange (ReplayMarket on a
// simulated Binance) and a simulated Telegram whose messages are printed,
// on a simulated clock that every wait of the bot moves on. After the demo's
// span it stops the bot as /shutdown does.
//
//   qz::demo::DemoOptions o;   // qzbot-demo.ini, data/, 7 days
//   int code = qz::demo::run_paper_demo(o);   // the bot's exit code: 0 after a clean stop
//                                             // (the span's end, Ctrl-C, SIGTERM)
#pragma once

#include "qzbot/demo/demo_options.h"

namespace qz::demo {

int run_paper_demo(const DemoOptions& options);

}  // namespace qz::demo
