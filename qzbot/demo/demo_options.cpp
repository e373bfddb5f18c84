#include "qzbot/demo/demo_options.h"

#include <cmath>
#include <ctime>
#include <stdexcept>

#include "qzhelper/calendar_day.h"
#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"

namespace qz::demo {

namespace {

double days_value(const std::string& option, const std::string& text, double min, double max) {
  double v = 0.0;
  try {
    v = to_float(text, option);
  } catch (...) {
    throw std::invalid_argument(option + ": '" + text + "' is no number");
  }
  if (!std::isfinite(v) || v < min || v > max) {
    // The bounds as they are checked: "--days 0" is told its least value 0.01.
    throw std::invalid_argument(pyfmt("{}: '{}' is outside {:g} to {:g}", option, text, min, max));
  }
  return v;
}

// "8-9-2020" (or "08-09-2020") as the epoch seconds of its midnight UTC, the
// day read as the backtester reads its test dates.
double day_value(const std::string& option, const std::string& text) {
  CalendarDay d;
  try {
    d = parse_calendar_day(text);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(option + ": '" + text + "' " + e.what());
  }
  std::tm tm{};
  tm.tm_mday = d.day;
  tm.tm_mon = d.month - 1;
  tm.tm_year = d.year - 1900;
  return static_cast<double>(timegm(&tm));
}

}  // namespace

DemoOptions parse_demo_options(const std::vector<std::string>& args) {
  DemoOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      o.help = true;
      continue;
    }
    if (a == "--version") {
      o.version = true;
      continue;
    }
    if (a != "--days" && a != "--warmup-days" && a != "--from" && a != "--ini" && a != "--data") {
      throw std::invalid_argument("unknown option '" + a + "': --help lists the options");
    }
    if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
    const std::string& v = args[++i];
    if (a == "--days") {
      o.days = days_value(a, v, 0.01, 365.0);
    } else if (a == "--warmup-days") {
      o.warmup_days = days_value(a, v, 0.0, 365.0);
    } else if (a == "--from") {
      o.from = day_value(a, v);
    } else if (a == "--ini") {
      o.ini = v;
    } else {
      o.data = v;
    }
  }
  return o;
}

const char* demo_usage() {
  return "usage: qzbot_demo [--days N] [--warmup-days N] [--from DD-MM-YYYY] [--ini FILE] [--data FOLDER]\n"
         "  Runs qzbot in paper mode against a replay exchange and a chat on 127.0.0.1,\n"
         "  on simulated time: no account, no network.\n"
         "  --days N         simulated days the bot runs (default 7)\n"
         "  --warmup-days N  days of candles the exchange already has at the start (default 4)\n"
         "  --from DAY       the day the bot starts on, DD-MM-YYYY (default: the candles' first day\n"
         "                   plus the warm-up)\n"
         "  --ini FILE       the bot's configuration (default qzbot-demo.ini)\n"
         "  --data FOLDER    hourly candle files usdt_btc_1h.csv, btc_<coin>_1h.csv (default data)\n"
         "  --version        print the version and the build's commit, and end\n";
}

}  // namespace qz::demo
