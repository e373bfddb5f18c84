// A check's progress line: printed from debug level 1 and logged at info
// level, and built only when one of the two takes it (a backtest without
// protocols takes neither, and builds such lines at every check).
//
//   qz::print_and_log(dbg_module, *logger, [&] { return pyfmt("- keeping {} btc", btc); }, "", "\n");
//
// The printed text is `before`, the line and `after`; the log gets the line.
#pragma once

#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "qzhelper/console.h"

namespace qz {

template <class Build>
void print_and_log(int dbg_module, spdlog::logger& log, Build build, std::string_view before = {},
                   std::string_view after = {}) {
  const bool printed = dbg_module >= 1;
  if (!printed && !log.should_log(spdlog::level::info)) return;
  const std::string line = build();
  if (printed) {
    std::string text;
    text.reserve(before.size() + line.size() + after.size());
    text.append(before).append(line).append(after);
    print(text);
  }
  log.info(line);
}

}  // namespace qz
