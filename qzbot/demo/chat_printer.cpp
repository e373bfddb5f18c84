#include "qzbot/demo/chat_printer.h"

#include "qzhelper/console.h"
#include "qzhelper/strings.h"
#include "qzsim/telegram_server.h"

namespace qz::demo {

void ChatPrinter::show(const std::string& sent) {
  std::string text = sent;
  const sim::HtmlParse parsed = sim::parse_telegram_html(sent);
  if (parsed.error.empty()) text = parsed.text;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::string out;
  for (const std::string& line : split(text, "\n")) out += "chat | " + line + "\n";
  const std::lock_guard<std::mutex> lock(mutex_);
  print_raw(out);
  ++printed_;
}

std::size_t ChatPrinter::printed() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return printed_;
}

}  // namespace qz::demo
