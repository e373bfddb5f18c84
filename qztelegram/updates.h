// Reading a getUpdates answer of the Telegram Bot API (and the wait a refusal
// asks for), with bounds: the answer
// may be at most kMaxAnswerBytes long and nested kMaxDepth deep, a message
// text at most kMaxTextBytes long.
//
//   qz::UpdateBatch b = qz::parse_updates(body);   // throws TelegramError for a bad answer
//   for (const auto& problem : b.skipped) log(problem);
//   if (b.last_update_id) offset = *b.last_update_id + 1;
//   std::optional<double> wait = qz::flood_wait_of(refusal_body);   // 35.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qztelegram/botapi.h"

namespace qz {

inline constexpr std::size_t kMaxAnswerBytes = std::size_t{4} * 1024 * 1024;
inline constexpr int kMaxDepth = 32;
// 4,096 characters of Telegram (UTF-16 code units) take at most 12 KiB in UTF-8.
inline constexpr std::size_t kMaxTextBytes = std::size_t{16} * 1024;

struct UpdateBatch {
  std::vector<Update> updates;
  // The highest update id seen, including those of skipped updates, so that
  // the next offset acknowledges a malformed update instead of fetching it
  // again and again.
  std::optional<std::int64_t> last_update_id;
  // One line per skipped update: what was wrong (no text from the update).
  std::vector<std::string> skipped;
};

// The answer must be JSON within the bounds, with "ok": true and a "result"
// array; otherwise TelegramError. A malformed element is skipped and named in
// `skipped`; a message text over kMaxTextBytes counts as malformed.
UpdateBatch parse_updates(std::string_view body);

// The wait in seconds that a refusal answer asks for (its
// parameters.retry_after, a whole number that is not negative); none when it
// asks for none or is no answer that can be read (at most 64 KiB, 8 deep).
std::optional<double> flood_wait_of(std::string_view body);

}  // namespace qz
