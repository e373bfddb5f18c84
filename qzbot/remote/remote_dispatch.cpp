// The remote commands by name: the mailbox's command runs its method. An
// ordinary failure of a command is answered and the wait goes on; a stop or
// an exit request ends the main loop.
#include <map>

#include "qzbot/internal/reply.h"
#include "qzbot/internal/step_failure.h"
#include "qzbot/qzbot.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

void QZBot::run_remote(const std::string& command, const std::vector<std::string>& remoteargs,
                       const std::string& name_telegram) {
  using Method = void (QZBot::*)(const std::vector<std::string>&);
  static const std::map<std::string, Method> table = {
      {"help", &QZBot::remote_help},
      {"balance", &QZBot::remote_balance},
      {"buy", &QZBot::remote_buy},
      {"delorder", &QZBot::remote_delorder},
      {"dontbuy", &QZBot::remote_dontbuy},
      {"dontsell", &QZBot::remote_dontsell},
      {"history", &QZBot::remote_history},
      {"info", &QZBot::remote_info},
      {"orders", &QZBot::remote_orders},
      {"price", &QZBot::remote_price},
      {"restart", &QZBot::remote_restart},
      {"sell", &QZBot::remote_sell},
      {"sellmarket", &QZBot::remote_sellmarket},
      {"status", &QZBot::remote_status},
      {"showlog", &QZBot::remote_showlog},
      {"shutdown", &QZBot::remote_shutdown},
      {"stoploss", &QZBot::remote_stoploss},
  };
  auto it = table.find(command);
  if (it == table.end()) return;
  try {
    (this->*(it->second))(remoteargs);
  } catch (...) {
    if (bot::must_pass(std::current_exception())) throw;
    const bot::Failure f = bot::describe(std::current_exception());
    auto log = logger("qzbot");
    log->error("remote command '{}' failed", command);
    log->error("{}", f.kind);
    log->error("{}", f.text);
    // A failure's text may quote the command's words whole: the splitter
    // delivers it however long it is.
    bot::send_reply(
        *qztelegram, name_telegram + "  -  [WARN]\n",
        pyfmt("command /{0:s} failed: {1:s}: {2:s}", command, html_escape(f.kind), html_escape(f.text)));
  }
}

}  // namespace qz
