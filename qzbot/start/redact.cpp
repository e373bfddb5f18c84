#include "qzbot/start/redact.h"

#include <algorithm>
#include <mutex>

namespace qz::bot {

namespace {
std::mutex secrets_mutex;
std::vector<std::string> secret_values;
}  // namespace

void set_secret_values(std::vector<std::string> values) {
  std::erase_if(values, [](const std::string& v) { return v.size() < 4; });
  // Longest first, so a secret that contains another is masked whole.
  std::sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::lock_guard lock(secrets_mutex);
  secret_values = std::move(values);
}

std::string redact(std::string text) {
  std::lock_guard lock(secrets_mutex);
  for (const auto& secret : secret_values) {
    for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + 3)) {
      text.replace(pos, secret.size(), "***");
    }
  }
  return text;
}

}  // namespace qz::bot
