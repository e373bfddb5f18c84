// /dontbuy and /dontsell: hold back the strategy's buy or sell checks for a
// number of hours or minutes, or lift such a pause.
#include <cstdint>
#include <string>
#include <vector>

#include "qzbot/internal/reply.h"
#include "qzbot/qzbot.h"
#include "qzhelper/clock.h"
#include "qzhelper/convert.h"
#include "qzhelper/localtime.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

struct PauseSide {
  const char* command;
  const char* allowed;
  const char* disabled;
  const char* reminder;
};

constexpr PauseSide kBuySide{"dontbuy", "Buying allowed again", "Buying temporarily disabled until {}", ""};
constexpr PauseSide kSellSide{
    "dontsell", "Selling allowed again", "Selling temporarily disabled until {}",
    "\n(Don't forget to adapt stop loss also;\n/dontsell stops the strategy only!)"};

// The last end time the local-time formatting can show with a four-digit year.
constexpr double kLatestEnd = 253402300799.0;  // 9999-12-31 23:59:59 UTC

void set_pause(QZBot& bot, const PauseSide& side, double& pause_ts,
               const std::vector<std::string>& remoteargs, const Clock& clock) {
  const std::string name_telegram = bot::display_name(bot.config);
  const std::string word = remoteargs.empty() ? std::string() : remoteargs[0];
  const std::string info_head = name_telegram + "  -   [INFO]\n";
  const std::string warn_head = name_telegram + "  -  [WARN]\n";
  if (word == "off") {
    pause_ts = -1;
    bot.qztelegram->telegram_msg(info_head + side.allowed);
    return;
  }
  const std::string duration = to_lower(word);
  std::int64_t unit = 0;
  std::string number;
  if (ends_with(duration, "m")) {
    unit = 60;
    number = replace_all(duration, "m", "");
  } else if (ends_with(duration, "h")) {
    unit = 3600;
    number = replace_all(duration, "h", "");
  } else {
    bot.qztelegram->telegram_msg(warn_head +
                                 pyfmt("Usage: /{0:s} &lt;number&gt;h, e.g. /{0:s} 6h", side.command));
    return;
  }
  const std::string bad_duration =
      warn_head + pyfmt("'{} is no correct duration, e.g. 1h or 12h", bot::shown_input(duration));
  std::int64_t count = 0;
  try {
    count = to_int(number);
  } catch (const ConversionError&) {
    bot.qztelegram->telegram_msg(bad_duration);
    return;
  }
  // The end time is checked and formatted before it is stored: a duration
  // whose end cannot be shown as a date sets no pause. It is kept as a
  // length of time (on the monotonic clock), shown on the wall clock.
  const double seconds = static_cast<double>(count) * static_cast<double>(unit);
  const double end = clock.now() + seconds;
  if (static_cast<double>(count) < -kLatestEnd || static_cast<double>(count) > kLatestEnd || end < 0.0 ||
      end > kLatestEnd) {
    bot.qztelegram->telegram_msg(bad_duration);
    return;
  }
  const std::string date = format_localtime(end, "%Y%m%d_%H:%M:%S");
  pause_ts = clock.monotonic() + seconds;
  bot.qztelegram->telegram_msg(info_head + pyfmt(side.disabled, date) + side.reminder);
}

}  // namespace

void QZBot::remote_dontbuy(const std::vector<std::string>& remoteargs) {
  set_pause(*this, kBuySide, dontbuy_ts, remoteargs, *env_.clock);
}

void QZBot::remote_dontsell(const std::vector<std::string>& remoteargs) {
  set_pause(*this, kSellSide, dontsell_ts, remoteargs, *env_.clock);
}

}  // namespace qz
