#include "qztelegram/internal/bounded_json.h"

#include "qzhelper/pyformat.h"
#include "qztelegram/botapi.h"

namespace qz::telegram_internal {

namespace {

struct TooDeep {};

}  // namespace

nlohmann::json parse_bounded(std::string_view text, std::size_t max_bytes, int max_depth) {
  if (text.size() > max_bytes) {
    throw TelegramError(pyfmt("answer of {} bytes exceeds the limit of {}", text.size(), max_bytes));
  }
  // The callback sees every value with its depth before it is kept; the parse
  // stops at the first container that would open too deep.
  auto limit = [max_depth](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    if ((event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start) &&
        depth >= max_depth) {
      throw TooDeep{};
    }
    return true;
  };
  try {
    return nlohmann::json::parse(text, limit);
  } catch (const TooDeep&) {
    throw TelegramError(pyfmt("answer nested deeper than {} levels", max_depth));
  } catch (const nlohmann::json::exception& e) {
    throw TelegramError(pyfmt("answer is no valid JSON: {}", e.what()));
  }
}

}  // namespace qz::telegram_internal
