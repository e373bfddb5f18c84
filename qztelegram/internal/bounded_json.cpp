#include "qztelegram/internal/bounded_json.h"

#include "qzhelper/input_error.h"
#include "qzhelper/json_bounded.h"
#include "qztelegram/botapi.h"

namespace qz::telegram_internal {

nlohmann::json parse_bounded(std::string_view text, std::string_view what, std::size_t max_bytes,
                             int max_depth) {
  JsonLimits limits;
  limits.max_bytes = max_bytes;
  limits.max_depth = max_depth;
  try {
    return parse_json_bounded<nlohmann::json>(text, what, limits);
  } catch (const InputError& e) {
    throw TelegramError(e.what());
  }
}

}  // namespace qz::telegram_internal
