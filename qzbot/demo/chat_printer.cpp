#include "qzbot/demo/chat_printer.h"

#include <string>

#include "qzhelper/console.h"
#include "qzhelper/strings.h"

namespace qz::demo {

void ChatPrinter::print_new() {
  const auto sent = telegram_.sent();
  for (; printed_ < sent.size(); ++printed_) {
    const auto& m = sent[printed_];
    std::string text = m.text;
    if (m.parse_mode == "HTML") {
      const sim::HtmlParse parsed = sim::parse_telegram_html(m.text);
      if (parsed.error.empty()) text = parsed.text;
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    std::string out;
    for (const std::string& line : split(text, "\n")) out += "chat | " + line + "\n";
    print_raw(out);
  }
}

}  // namespace qz::demo
