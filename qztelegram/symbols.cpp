// Outgoing messages: the symbol table and telegram_msg.
#include "qzhelper/console.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qztelegram/internal/error_kind.h"
#include "qztelegram/internal/locale.h"
#include "qztelegram/qztelegram.h"

namespace qz {

void QZTelegram::addsymbols() {
  // Each symbol is a blank and one pictograph, no variation selector.
  static const std::pair<const char*, const char*> kSymbols[] = {
      {"[STARTUP]", " \u2600"},   {"[SHUTDOWN]", " \U0001F31B"},
      {"[OK]", " \u2705"},        {"[INFO]", " \u2139"},
      {"[?]", " \u2753"},         {"[?!]", " \u2049"},
      {"[WARN]", " \u26A0"},      {"[STOP]", " \u26D4"},
      {"[MONEY]", " \U0001F4B0"}, {"[EURO]", " \U0001F4B6"},
      {"[WATCH]", " \u23F0"},
  };
  for (const auto& [tag, symbol] : kSymbols) symbols_uc_.emplace_back(tag, symbol);
}

void QZTelegram::filtersymbols(const std::string& myencoding) {
  const std::size_t n = symbols_uc_.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto& [tag, symbol] = symbols_uc_[i];
    print(pyfmt("testing '{}'", tag));
    if (telegram_internal::encodable(symbol, myencoding)) {
      print(pyfmt("- ok: '{}'", symbol));
    } else {
      print("- failed");
      // A tag no text holds: the tag as written then stays in every message.
      tag = replace_all(replace_all(tag, "[", "[ "), "]", "] ");
    }
  }
}

std::string QZTelegram::tlg_translate(const std::string& text) const {
  std::string out = text;
  for (const auto& [tag, symbol] : symbols_uc_) out = replace_all(out, tag, symbol);
  return out;
}

void QZTelegram::telegram_msg(const std::string& text) { deliver(text); }

bool QZTelegram::deliver(const std::string& text) {
  // Without a chat there is no one to deliver to: the console and the log
  // have it.
  if (!flag_telegram_ || !tg_updater_) return true;
  std::string to_send;
  try {
    to_send = tlg_translate(text);
  } catch (const std::exception&) {
    print("\nERROR\nException converting unicode characters of telegram message");
    print(pyfmt("text: '{}'", text));
    to_send = text;
  }
  try {
    tg_updater_->send_message(tg_chatid_, to_send, "HTML");
    if (sent_view_) {
      sent_view_(to_send);
    } else {
      print(pyfmt("\nSent telegram message:\n{}\n", to_send));
    }
    return true;
  } catch (const std::exception& e) {
    const std::string kind = telegram_internal::error_kind(e);
    const std::string message = telegram_internal::clean_error(e, tg_bottoken_);
    print("\nERROR\nException while sending telegram message");
    print(pyfmt("text: '{}'", text));
    print(kind);
    print(message);
    print("trace: QZTelegram::telegram_msg");
    auto log = logger("qztelegram");
    log->warn(kind);
    log->warn(message);
    log->warn("exception sending telegram message!");
  }
  return false;
}

}  // namespace qz
