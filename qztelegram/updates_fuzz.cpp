// Fuzzes the reading of getUpdates answers and of the wait a refusal asks
// for: any input must give a batch or a TelegramError, and a wait that is not
// negative or none, never a crash, a hang or another exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qztelegram/updates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto wait = qz::flood_wait_of(text); wait && !(*wait >= 0.0)) std::abort();
  try {
    const qz::UpdateBatch b = qz::parse_updates(text);
    for (const qz::Update& u : b.updates) {
      if (b.last_update_id && u.update_id > *b.last_update_id) std::abort();
      if (u.message && u.message->text && u.message->text->size() > qz::kMaxTextBytes) std::abort();
    }
  } catch (const qz::TelegramError&) {
  }
  return 0;
}
