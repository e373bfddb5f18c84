#include "qzbot/internal/reply.h"

#include "qzhelper/version.h"

#include "qzbot/internal/settings.h"
#include "qzbot/start/redact.h"
#include "qzhelper/strings.h"

namespace qz::bot {

std::vector<std::string> split_reply(const std::string& head, const std::string& body, std::size_t limit) {
  return split_message(head, body, limit);
}

void send_reply(QZTelegram& telegram, const std::string& head, const std::string& body) {
  // One message to the bridge, which sends it in parts under its first line
  // and never leaves a part looking like the whole.
  telegram.telegram_msg(head + body);
}

std::string shown_input(std::string_view word) {
  constexpr std::size_t kShownCharacters = 64;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if ((static_cast<unsigned char>(word[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (++characters > kShownCharacters) return html_escape(word.substr(0, i)) + "…";
  }
  return html_escape(word);
}

std::string failure_reason(const std::string& why) { return html_escape(strip_control(redact(why))); }

std::string read_failed_text(const std::string& what, const std::string& why) {
  return what + " could not be read from the exchange: " + failure_reason(why);
}

const std::string& display_name(IniConfig& config) { return setting(config, "telegram", "name_telegram"); }

std::string chat_name(IniConfig& config) {
  std::string name = setting(config, "telegram", "name_telegram") + " (" + QZBotVersion + ")";
  if (setting(config, "common", "trademode") != "real") name += " [PAPER]";
  return name;
}

}  // namespace qz::bot
