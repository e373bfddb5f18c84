// The paper demo's own command line (not qzbot's):
//   qzbot_demo [--days N] [--warmup-days N] [--ini FILE] [--data FOLDER]
// --days: simulated days the bot runs (default 7); --warmup-days: days of
// candles before the start that the bot finds on the exchange (default 4);
// --ini: the bot's configuration (default qzbot-demo.ini); --data: the folder
// of hourly candle files (default data).
#pragma once

#include <string>
#include <vector>

namespace qz::demo {

struct DemoOptions {
  std::string ini = "qzbot-demo.ini";
  std::string data = "data";
  double days = 7.0;
  double warmup_days = 4.0;
  bool help = false;
};

// `args` without the program's name. Throws std::invalid_argument naming the
// option and the value that is wrong.
DemoOptions parse_demo_options(const std::vector<std::string>& args);
const char* demo_usage();

}  // namespace qz::demo
