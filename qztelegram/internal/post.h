// One HTTPS POST of a JSON body on libcurl, for the Bot API client: bounded
// answer size, connect and total timeouts, TLS verified, no redirects (a
// redirect would carry the token in the path elsewhere), and a flag that
// aborts the transfer within about a second (libcurl's progress callback).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

namespace qz::telegram_internal {

struct PostLimits {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{60'000};
  std::size_t max_answer_bytes = 4 * 1024 * 1024;
};

struct PostAnswer {
  long status = 0;
  std::string body;
};

// The transfer was aborted through the cancel flag.
struct PostCancelled {};

// Throws TelegramError on a transport failure (its text is libcurl's, with
// `secret` replaced by "***"), PostCancelled when *cancel became true.
PostAnswer post_json(const std::string& url, const std::string& json_body, const PostLimits& limits,
                     const std::atomic<bool>* cancel, const std::string& secret);

}  // namespace qz::telegram_internal
