// A Telegram answer read with the shared bounded JSON parser; its errors
// become TelegramError, as every failure of the client does.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qz::telegram_internal {

// Throws TelegramError when `text` is longer than max_bytes, nested deeper
// than max_depth, or no JSON; `what` names the answer in the message.
nlohmann::json parse_bounded(std::string_view text, std::string_view what, std::size_t max_bytes,
                             int max_depth);

}  // namespace qz::telegram_internal
