// Prints the messages the bot sent to the demo's simulated Telegram, as the
// chat would show them (HTML mark-up read), each line marked "chat | ".
//
//   qz::demo::ChatPrinter chat(telegram);
//   chat.print_new();   // whenever it suits; each message is printed once
#pragma once

#include <cstddef>

#include "qzsim/telegram_server.h"

namespace qz::demo {

class ChatPrinter {
 public:
  explicit ChatPrinter(const sim::TelegramServer& telegram) : telegram_(telegram) {}
  void print_new();
  std::size_t printed() const { return printed_; }

 private:
  const sim::TelegramServer& telegram_;
  std::size_t printed_ = 0;
};

}  // namespace qz::demo
