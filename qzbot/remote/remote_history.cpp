// /history: the account value of the last day or days from the equity CSV,
// thinned to a time grid, with the change against the first row shown.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "qzbot/internal/reply.h"
#include "qzbot/internal/settings.h"
#include "qzbot/qzbot.h"
#include "qzhelper/convert.h"
#include "qzhelper/filetail.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

// Ten years of hourly rows: far more than a chat message shows, and the
// tail read stays small.
constexpr std::int64_t kMaxDays = 3650;

// Gives the spacing in hours between the rows shown, assuming one line per hour. The bounds must
// rise, as the first one that fits wins: 7 days are 168 lines, which fit 180 and give 6, so about
// 28 rows remain. Up to 1728 lines the reply stays at about 45 rows or fewer.
std::int64_t thinning(std::int64_t linecount) {
  const std::int64_t bounds[][2] = {{30, 1},  {60, 2},   {90, 3},    {120, 4},
                                    {180, 6}, {432, 12}, {1080, 24}, {1728, 48}};
  for (const auto& [bound, factor] : bounds) {
    if (linecount <= bound) return factor;
  }
  return 96;
}

// One row of the reply, or nothing for a line that is no data row of the grid.
std::optional<std::string> history_row(const std::string& line, std::int64_t grid, double& bal_start) {
  const std::vector<std::string> fields = split(line, ",");
  // The columns used are the timestamp, the date text and, third, the balance.
  if (fields.size() < 3) return std::nullopt;
  double ts = 0.0;
  double mybal = 0.0;
  try {
    ts = to_float(fields[0]);
    mybal = to_float(fields[2]);
  } catch (const ConversionError&) {
    return std::nullopt;
  }
  // Casting NaN or a value too large for the integer type would be undefined, so such a timestamp
  // is dropped before the cast.
  if (!std::isfinite(ts) || std::fabs(ts) > 9.0e15) return std::nullopt;
  const auto myts = static_cast<std::int64_t>(ts);
  // The grid is counted from the epoch, not from the first line. With 6 hours it is 21600 seconds:
  // 86400 stays, 90000 goes.
  if (myts % grid != 0) return std::nullopt;
  // -1 means that no base is set yet. The first row on the grid sets it, and the reference carries
  // it to the later lines: from a base of 200, a balance of 210 shows 5.00%.
  if (bal_start == -1.0) bal_start = mybal;
  if (bal_start == 0.0) return std::nullopt;  // no base to compare with
  const double diff_proz = (mybal - bal_start) * 100.0 / bal_start;
  // Cutting by bytes may split a character, so the UTF-8 repair follows the cut; escaping comes
  // last so that no entity is cut.
  const std::string s_mydate = html_escape(replace_all(valid_utf8(fields[1].substr(0, 14)), "_", " "));
  const std::string s_mybal = pyfmt("${0:.2f}", mybal);
  const std::string s_proz = pyfmt("{0:.2f}%", diff_proz);
  return "\n<code>" + pyfmt("{0:s}: {1:>10s}, {2:>7s}", s_mydate, s_mybal, s_proz) + "</code>";
}

}  // namespace

void QZBot::remote_history(const std::vector<std::string>& remoteargs) {
  const std::string name_telegram = bot::display_name(config);
  const std::string warn_head = name_telegram + "  -  [WARN]\n";
  const std::string mode = remoteargs.empty() ? std::string() : to_lower(remoteargs[0]);
  if (!starts_with(mode, "bal")) return;
  const std::string equityfile = bot::setting(config, "common", "equity_csv");
  std::string duration = remoteargs.size() >= 2 ? to_lower(remoteargs[1]) : std::string("1d");
  std::int64_t linecount = 24;
  if (ends_with(duration, "d")) {
    std::int64_t days = 0;
    try {
      days = to_int(replace_all(duration, "d", ""));
    } catch (const ConversionError&) {
      // A number that cannot be read is moved out of range, so one warning below serves both
      // cases.
      days = kMaxDays + 1;
    }
    // Checked before the multiplication by 24, which therefore cannot overflow.
    if (days > kMaxDays || days < -kMaxDays) {
      qztelegram->telegram_msg(warn_head +
                               pyfmt("'{}' is no period in days; use e.g. /history bal 7d (at most {}d)",
                                     bot::shown_input(duration), kMaxDays));
      return;
    }
    linecount = 24 * days;
    duration = pyfmt("last {} days", linecount / 24);
  } else {
    duration = "last day";
  }
  const std::int64_t grid = 3600 * thinning(linecount);
  // With an error code, exists does not throw; a path that cannot be checked is reported as not
  // found.
  std::error_code ec;
  if (!std::filesystem::exists(equityfile, ec)) {
    qztelegram->telegram_msg(warn_head + pyfmt("Equity CSV '{}' not found", html_escape(equityfile)));
    return;
  }
  std::vector<std::string> lastlines;
  try {
    // The file may still vanish or be unreadable after the check above, hence the separate answer.
    lastlines = hlpr_loadlastlines(equityfile, linecount);
  } catch (const std::exception& e) {
    qztelegram->telegram_msg(warn_head + pyfmt("Equity CSV '{}' cannot be read: {}", html_escape(equityfile),
                                               html_escape(e.what())));
    return;
  }
  std::string s_message = pyfmt("\nEquity history of {}\n", duration);
  double bal_start = -1.0;
  for (const std::string& line : lastlines) {
    if (auto row = history_row(replace_all(line, "\n", ""), grid, bal_start)) s_message += *row;
  }
  s_message += "\n\nThe percentages refer to the changes in relation to the first line.";
  bot::send_reply(*qztelegram, name_telegram + "  -  [INFO]\n", s_message);
}

}  // namespace qz
