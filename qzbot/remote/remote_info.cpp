// /info: the strategy's information texts of the main loop's latest pass,
// all of them or those whose name holds the topic word.
#include <string>
#include <variant>
#include <vector>

#include "qzbot/internal/reply.h"
#include "qzbot/qzbot.h"
#include "qzhelper/console.h"
#include "qzhelper/pyformat.h"

namespace qz {

void QZBot::remote_info(const std::vector<std::string>& remoteargs) {
  const std::string topic = remoteargs.empty() ? std::string("all") : remoteargs[0];
  const std::string name_telegram = bot::display_name(config);
  const std::optional<InfoStore> store = strat->strat_getinfo("show");
  if (!store) return;
  for (const auto& [infoname, value] : *store) {
    if (topic != "all" && infoname.find(topic) == std::string::npos) continue;
    const auto* text = std::get_if<std::string>(&value);
    if (text == nullptr || text->empty()) continue;
    bot::send_reply(*qztelegram, name_telegram + "  -  [INFO]\n", *text);
    print(pyfmt("\n\n{0:s}\n{1:s}\n\n", name_telegram, *text));
  }
}

}  // namespace qz
