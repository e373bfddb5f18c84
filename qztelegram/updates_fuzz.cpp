// Fuzzes the reading of getUpdates answers: any input must give a batch or a
// TelegramError, never a crash, a hang or another exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qztelegram/updates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const qz::UpdateBatch b = qz::parse_updates(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const qz::Update& u : b.updates) {
      if (b.last_update_id && u.update_id > *b.last_update_id) std::abort();
      if (u.message && u.message->text && u.message->text->size() > qz::kMaxTextBytes) std::abort();
    }
  } catch (const qz::TelegramError&) {
  }
  return 0;
}
