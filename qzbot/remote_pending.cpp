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

void QZBot::remote_balance(const std::vector<std::string>&) { not_available(*this, "balance"); }
void QZBot::remote_buy(const std::vector<std::string>&) { not_available(*this, "buy"); }
void QZBot::remote_delorder(const std::vector<std::string>&) { not_available(*this, "delorder"); }
void QZBot::remote_dontbuy(const std::vector<std::string>&) { not_available(*this, "dontbuy"); }
void QZBot::remote_dontsell(const std::vector<std::string>&) { not_available(*this, "dontsell"); }
void QZBot::remote_help(const std::vector<std::string>&) { not_available(*this, "help"); }
void QZBot::remote_history(const std::vector<std::string>&) { not_available(*this, "history"); }
void QZBot::remote_info(const std::vector<std::string>&) { not_available(*this, "info"); }
void QZBot::remote_orders(const std::vector<std::string>&) { not_available(*this, "orders"); }
void QZBot::remote_price(const std::vector<std::string>&) { not_available(*this, "price"); }
void QZBot::remote_restart(const std::vector<std::string>&) { not_available(*this, "restart"); }
void QZBot::remote_sell(const std::vector<std::string>&) { not_available(*this, "sell"); }
void QZBot::remote_sellmarket(const std::vector<std::string>&) { not_available(*this, "sellmarket"); }
void QZBot::remote_shutdown(const std::vector<std::string>&) { not_available(*this, "shutdown"); }
void QZBot::remote_showlog(const std::vector<std::string>&) { not_available(*this, "showlog"); }
void QZBot::remote_status(const std::vector<std::string>&) { not_available(*this, "status"); }
void QZBot::remote_stoploss(const std::vector<std::string>&) { not_available(*this, "stoploss"); }

}  // namespace qz
