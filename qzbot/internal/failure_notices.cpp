/*
 * Reduces a step's repeated failures to one chat message and one more on recovery. failed()
 * compares a digit-free key with the last one told for the step, and worked() speaks only if it
 * finds such an entry to erase.
 */
#include "qzbot/internal/failure_notices.h"

#include <cctype>

#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz::bot {

namespace {

// Kind and text with every run of digits as one "#".
std::string same_failure_key(const Failure& f) {
  // "timeout after 1503 ms" becomes "timeout after # ms". The line break parts kind from text and
  // gives key.back() a character to look at when the text begins with a digit.
  std::string key = f.kind + "\n";
  for (char c : f.text) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
      key += c;
    } else if (key.back() != '#') {
      key += '#';
    }
  }
  return key;
}

}  // namespace

const char* then_of(const std::string& step) {
  if (step == kStopLossOrders || step == kStrategyOrders)
    return "the orders may be partly executed - check them with /orders";
  if (step == kEquityRow) return "trading goes on; will retry at every run";
  if (step == kStoreWrite)
    return "trading goes on with what the bot holds in memory - will retry at every run";
  return "will retry at every run";
}

void FailureNotices::failed(QZTelegram& chat, const std::string& name_telegram, const std::string& step,
                            const Failure& f, const std::string& then) {
  std::string key = same_failure_key(f);
  auto it = told_.find(step);
  if (it != told_.end() && it->second == key) return;
  // Only the latest failure is remembered per step, so failures A, B, A send three messages.
  told_.insert_or_assign(step, std::move(key));
  chat.telegram_msg(
      pyfmt("{0:s}  -  [WARN]\n{1:s} failed: {2:s}; {3:s}", name_telegram, step, html_escape(f.text), then));
}

void FailureNotices::worked(QZTelegram& chat, const std::string& name_telegram, const std::string& step) {
  if (told_.erase(step) == 0) return;
  chat.telegram_msg(pyfmt("{0:s}  -  [INFO]\n{1:s} works again", name_telegram, step));
}

}  // namespace qz::bot
