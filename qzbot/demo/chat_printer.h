// Prints the messages the bot sends to the demo's simulated Telegram, as the
// chat would show them (HTML mark-up read), each line marked "chat | ", at
// the moment each is sent: the bot's chat view (BotEnvironment::chat_view).
//
//   qz::demo::ChatPrinter chat;
//   env.chat_view = [&chat](const std::string& sent) { chat.show(sent); };
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

namespace qz::demo {

class ChatPrinter {
 public:
  // One message, its lines together; may be called from any thread.
  void show(const std::string& sent);
  std::size_t printed() const;

 private:
  mutable std::mutex mutex_;
  std::size_t printed_ = 0;
};

}  // namespace qz::demo
