// How the bridge names a caught error on standard output and in the log.
#pragma once

#include <exception>
#include <string>

namespace qz::telegram_internal {

// "TelegramError", "ConversionError", ... or "Error" for any other.
std::string error_kind(const std::exception& e);
// The error's message on one line, with `secret` (the bot token) masked.
std::string clean_error(const std::exception& e, const std::string& secret);

}  // namespace qz::telegram_internal
