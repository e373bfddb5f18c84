#include "qztelegram/internal/error_kind.h"

#include "qzhelper/config_error.h"
#include "qzhelper/convert.h"
#include "qzhelper/strings.h"
#include "qztelegram/botapi.h"

namespace qz::telegram_internal {

std::string error_kind(const std::exception& e) {
  if (dynamic_cast<const TelegramError*>(&e)) return "TelegramError";
  if (dynamic_cast<const ConversionError*>(&e)) return "ConversionError";
  if (dynamic_cast<const ConfigError*>(&e)) return "ConfigError";
  return "Error";
}

std::string clean_error(const std::exception& e, const std::string& secret) {
  std::string text = e.what();
  if (!secret.empty()) text = replace_all(text, secret, "***");
  return strip_control(text);
}

}  // namespace qz::telegram_internal
