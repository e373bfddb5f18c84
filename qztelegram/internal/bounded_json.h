// JSON from the Telegram service, read within bounds on size and nesting so
// that a broken or hostile answer cannot exhaust memory or the stack.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qz::telegram_internal {

// Throws TelegramError when `text` is longer than max_bytes, nested deeper
// than max_depth, or no JSON.
nlohmann::json parse_bounded(std::string_view text, std::size_t max_bytes, int max_depth);

}  // namespace qz::telegram_internal
