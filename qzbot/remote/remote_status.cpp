// /status: how the bot is set up and when it acts next, in full or one
// section of it.
#include <string>
#include <vector>

#include "qzbot/internal/reply.h"
#include "qzbot/internal/settings.h"
#include "qzbot/qzbot.h"
#include "qzhelper/clock.h"
#include "qzhelper/convert.h"
#include "qzhelper/localtime.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

// A pause's end is kept on the monotonic clock: shown where the wall clock
// now puts it.
std::string check_line(double pause_ts, const Clock& clock, const std::string& nextcheck) {
  if (pause_ts < clock.monotonic()) return pyfmt("\n<pre>  Next check:       {}</pre>", nextcheck);
  return pyfmt("\n<pre>  Disabled until:   {}</pre>",
               format_localtime(wall_time_of(clock, pause_ts), "%Y%m%d_%H:%M"));
}

}  // namespace

void QZBot::remote_status(const std::vector<std::string>& remoteargs) {
  const std::string topic = remoteargs.empty() ? std::string("all") : remoteargs[0];
  const bool all = topic == "all";
  const std::string name_telegram = bot::display_name(config);
  const StratTimeTable& tt = *strat->timetable;
  // Settings are shown as configured, escaped: they are text from a file.
  auto shown = [&](const char* section, const char* key) {
    return html_escape(bot::setting(config, section, key));
  };

  std::string text = "STATUS";
  text += pyfmt("\n\n<pre>Trade Mode:     {}</pre>", to_upper(shown("common", "trademode")));
  text += pyfmt("\n\n<pre>Remote Control: {}</pre>",
                bot::setting(config, "telegram", "remotecontrol") == "1" ? "ON" : "OFF");
  if (all || starts_with(topic, "bal")) text += pyfmt("\n\n<pre>Balance: ${0:.2f}</pre>", balance_total);
  if (all || starts_with(topic, "exch")) {
    const double maxspread = to_float(bot::setting(config, "exchange", "maxspread"), "maxspread");
    text += pyfmt("\n\n<pre>Exchange: {}</pre>", shown("exchange", "exchange"));
    text += pyfmt("\n<pre>- Market: {}</pre>", shown("exchange", "market"));
    text += pyfmt("\n<pre>- Max. Spread: {}%</pre>", maxspread * 100.0);
  }
  if (all || starts_with(topic, "strat")) {
    text += pyfmt("\n\n<pre>Strategy: {0:s}</pre>", html_escape(strategy));
    text += pyfmt("\n<pre>- Candle Length:    {}</pre>", tt.candlelength);
    text += pyfmt("\n<pre>- Buy Check every:  {}</pre>", tt.checkevery4buy);
    text += check_line(dontbuy_ts, *env_.clock, mydate_strat4buy);
    text += pyfmt("\n<pre>- Sell Check every: {}</pre>", tt.checkevery4sell);
    text += check_line(dontsell_ts, *env_.clock, mydate_strat4sell);
  }
  if (all || topic == "sl" || starts_with(topic, "stopl")) {
    const std::string& sl_usage = bot::setting(config, strategy, "sl_usage");
    text += "\n\n<pre>Stop Loss Settings</pre>";
    if (sl_usage == "no") {
      text += "\n<pre>- Checking for stop loss: OFF</pre>";
    } else {
      // Both are read before anything of the section is added: a missing
      // one is refused as a whole.
      const bool atr = bot::setting(config, strategy, "sl_useatr") == "yes";
      const std::string sl_loss = html_escape(bot::setting(config, strategy, "sl_loss"));
      text += "\n<pre>- Checking for SL: ON</pre>";
      text += pyfmt("\n<pre>- Check every:  {}</pre>", tt.candlelength);
      text += pyfmt("\n<pre>  Next check:   {}</pre>", mydate_sloss);
      text += atr ? "\n<pre>- SL distance in atr</pre>" : "\n<pre>- SL distance in percent</pre>";
      text += pyfmt("\n<pre>- SL distance: {}{}</pre>", sl_loss, atr ? " atr" : "%");
    }
  }
  qztelegram->telegram_msg(pyfmt("{0:s}  -   [INFO]\n{1:s}", name_telegram, text));
}

}  // namespace qz
