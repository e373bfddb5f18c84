// /stoploss: switch the strategy's stop-loss check off or on and set its
// distance, in the bot's strategy section and in the strategy's own settings.
#include <string>
#include <vector>

#include "qzbot/internal/reply.h"
#include "qzbot/internal/settings.h"
#include "qzbot/qzbot.h"
#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzstrat_base/settings_check.h"

namespace qz {

namespace {

void set_usage(QZBot& bot, IniSection& botsection, const char* usage) {
  botsection["sl_usage"] = usage;
  bot.strat->strat_loadconfigdict(StratConfig{{"sl_usage", Value(usage)}});
}

}  // namespace

void QZBot::remote_stoploss(const std::vector<std::string>& remoteargs) {
  const std::string name_telegram = bot::display_name(config);
  IniSection& botsection = bot::section(config, strategy);
  const std::string warn_head = name_telegram + "  -   [WARN]\n";
  const std::string first = remoteargs.empty() ? std::string() : remoteargs[0];
  if (first == "no" || first == "off") {
    set_usage(*this, botsection, "no");
    remote_status({"stoploss"});
    return;
  }
  if (first != "yes" && first != "on") {
    qztelegram->telegram_msg(
        warn_head +
        pyfmt("First parameter is sl_usage: expected 'yes' or 'no', got '{}'", bot::shown_input(first)));
    return;
  }
  if (remoteargs.size() < 2) {
    set_usage(*this, botsection, "yes");
    remote_status({"stoploss"});
    return;
  }
  // The distance is checked before anything is written: a refused command
  // leaves the switch, the form and the distance as they were.
  const std::string word = to_lower(remoteargs[1]);
  const bool percent = ends_with(word, "%");
  const char* useatr = percent ? "no" : "yes";
  const std::string number = percent ? replace_all(word, "%", "") : word;
  double sl_loss = 0.0;
  try {
    sl_loss = to_float(number, "sl_loss");
  } catch (const ConversionError&) {
    qztelegram->telegram_msg(
        warn_head + "Second parameter is sl_loss: expecting a number (maybe with an ending % character).");
    return;
  }
  if (sl_loss > 0) {
    // A positive distance puts the stop above the all-time high: every
    // holding would be sold at the next check.
    qztelegram->telegram_msg(warn_head +
                             pyfmt("Your sl_loss ({}) > 0 - sl_loss must be a negative number!", sl_loss));
    return;
  }
  // The distance passes the very check the settings passed at the start: a
  // value that would not have let the bot start is not taken from the chat.
  try {
    strat->strat_checksettings(SettingsGrid{{"sl_loss", {Value(number)}}});
  } catch (const SettingsError& e) {
    // The check's text quotes the value whole: the splitter delivers it.
    bot::send_reply(*qztelegram, warn_head, html_escape(e.what()));
    return;
  }
  set_usage(*this, botsection, "yes");
  strat->strat_loadconfigdict(StratConfig{{"sl_useatr", Value(useatr)}, {"sl_loss", Value(sl_loss)}});
  botsection["sl_useatr"] = useatr;
  botsection["sl_loss"] = pyfmt("{}", sl_loss);
  remote_status({"stoploss"});
}

}  // namespace qz
