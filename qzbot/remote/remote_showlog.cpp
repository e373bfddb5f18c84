// /showlog: the last lines of the bot's log file, each shown as it is.
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "qzbot/internal/reply.h"
#include "qzbot/internal/settings.h"
#include "qzbot/qzbot.h"
#include "qzhelper/filetail.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

constexpr std::int64_t kLogLines = 32;
// A log line longer than this goes out in several code elements, so that a
// long reply can be split between them.
constexpr std::size_t kCodePiece = 1000;

// Start of the next piece of `line` at most kCodePiece bytes on, not inside
// a UTF-8 sequence nor an entity.
std::size_t piece_end(const std::string& line, std::size_t from) {
  std::size_t end = std::min(line.size(), from + kCodePiece);
  if (end == line.size()) return end;
  while (end > from + 1 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  const std::size_t amp = line.rfind('&', end - 1);
  if (amp != std::string::npos && amp > from && line.find(';', amp) >= end) end = amp;
  return end;
}

}  // namespace

void QZBot::remote_showlog(const std::vector<std::string>& /*remoteargs*/) {
  const std::string name_telegram = bot::display_name(config);
  const std::string logfile = bot::setting(config, "common", "botlog");
  std::error_code ec;
  if (!std::filesystem::exists(logfile, ec)) {
    qztelegram->telegram_msg(pyfmt("{0:s}  -  [WARN]\n{1:s}", name_telegram,
                                   pyfmt("Logfile '{}' not found", html_escape(logfile))));
    return;
  }
  std::vector<std::string> lastlines;
  try {
    lastlines = hlpr_loadlastlines(logfile, kLogLines);
  } catch (const std::exception& e) {
    // A folder, a file without read permission: the bot runs on.
    qztelegram->telegram_msg(
        pyfmt("{0:s}  -  [WARN]\n{1:s}", name_telegram,
              pyfmt("Logfile '{}' cannot be read: {}", html_escape(logfile), html_escape(e.what()))));
    return;
  }
  std::string s_message = pyfmt("\nLast {} lines of logfile '{}'\n", kLogLines, html_escape(logfile));
  for (const std::string& oneline : lastlines) {
    const std::string shown = replace_all(html_escape(oneline), "\n", "");
    std::size_t from = 0;
    do {
      const std::size_t end = piece_end(shown, from);
      s_message += "\n<code>" + shown.substr(from, end - from) + "</code>";
      from = end;
    } while (from < shown.size());
  }
  bot::send_reply(*qztelegram, name_telegram + "  -  [INFO]\n", s_message);
}

}  // namespace qz
