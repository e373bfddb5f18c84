// /shutdown and /restart: record the exit code, tell the chat, and stop the
// bot the way a SIGTERM from outside does.
#include <string>
#include <vector>

#include "qzbot/internal/reply.h"
#include "qzbot/qzbot.h"
#include "qzbot/start/entry.h"
#include "qzhelper/console.h"
#include "qzhelper/pyformat.h"

namespace qz {

namespace {

void stop_bot(QZBot& bot, const char* command, int code, const char* chat_text) {
  const std::string name_telegram = bot::display_name(bot.config);
  print(pyfmt("\nReceived '/{}', waiting for telegram bridge to exit ...", command));
  bot::exitcode = code;
  bot.qztelegram->telegram_msg(pyfmt(chat_text, name_telegram));
  bot.terminate_self();
}

}  // namespace

void QZBot::remote_shutdown(const std::vector<std::string>& /*remoteargs*/) {
  stop_bot(*this, "shutdown", 0, "{0:s} - stopping bot (shutdown, exit code 0) ...");
}

void QZBot::remote_restart(const std::vector<std::string>& /*remoteargs*/) {
  stop_bot(*this, "restart", 99, "{0:s} - stopping bot  (restart, exit code 99) ...");
}

}  // namespace qz
