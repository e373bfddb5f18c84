// The chat commands that are not built yet: each answers with a warning.
#include <string>
#include <vector>

#include "qzbot/internal/settings.h"
#include "qzbot/qzbot.h"
#include "qzhelper/pyformat.h"

namespace qz {

namespace {

void not_available(QZBot& bot, const std::string& name) {
  const std::string name_telegram = bot::setting(bot.config, "telegram", "name_telegram");
  bot.qztelegram->telegram_msg(pyfmt("{0:s}  -  [WARN]\n/{1:s} is not available yet", name_telegram, name));
}

}  // namespace

void QZBot::remote_buy(const std::vector<std::string>&) { not_available(*this, "buy"); }
void QZBot::remote_sell(const std::vector<std::string>&) { not_available(*this, "sell"); }
void QZBot::remote_sellmarket(const std::vector<std::string>&) { not_available(*this, "sellmarket"); }

}  // namespace qz
