// The paper demo's own command line (not qzbot's):
//   qzbot_demo [--days N] [--warmup-days N] [--from DD-MM-YYYY] [--ini FILE] [--data FOLDER]
//   qzbot_demo --version
// --days: simulated days the bot runs (default 7); --warmup-days: days of
// candles before the start that the bot finds on the exchange (default 4);
// --from: the day the bot starts on, at its midnight UTC (default: the first
// candle's day plus the warm-up);
// --ini: the bot's configuration (default qzbot-demo.ini); --data: the folder
// of hourly candle files (default data).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qz::demo {

struct DemoOptions {
  std::string ini = "qzbot-demo.ini";
  std::string data = "data";
  double days = 7.0;
  double warmup_days = 4.0;
  std::optional<double> from;  // epoch seconds of the start day's midnight UTC
  bool help = false;
  bool version = false;
};

// `args` without the program's name. Throws std::invalid_argument naming the
// option and the value that is wrong.
DemoOptions parse_demo_options(const std::vector<std::string>& args);
const char* demo_usage();

}  // namespace qz::demo
