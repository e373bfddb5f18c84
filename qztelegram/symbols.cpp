// Outgoing messages: the symbol table, telegram_msg, the parts of a long
// message and the messages that wait for a flood wait to end.
#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "qzhelper/console.h"
#include "qzhelper/failure_words.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qztelegram/internal/error_kind.h"
#include "qztelegram/internal/locale.h"
#include "qztelegram/message_parts.h"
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

void QZTelegram::telegram_msg(const std::string& text) {
  if (!flag_telegram_ || !tg_updater_) return;
  {
    std::lock_guard lock(outbox_mutex_);
    if (outbox_.size() >= kMaxWaiting) {
      print(pyfmt("\nERROR\n{} telegram messages wait for the chat; this one is dropped", outbox_.size()));
      print(pyfmt("text: '{}'", text));
      logger("qztelegram")->warn("{} telegram messages wait for the chat; one more dropped", outbox_.size());
      return;
    }
    outbox_.push_back({text, 0, {}});
    // The one sending sends this too, in its turn; after a flood wait the
    // next call sends it.
    if (sending_ || blocked(clock_->monotonic())) return;
    sending_ = true;
  }
  send_outbox();
}

QZTelegram::Delivery QZTelegram::deliver(const std::string& text, std::int64_t key) {
  {
    std::lock_guard lock(outbox_mutex_);
    // Without a chat there is no one to deliver to: the console and the log
    // have it.
    if (!flag_telegram_ || !tg_updater_) {
      delivered_.push_back(key);
      return Delivery::taken;
    }
    if (std::find(delivered_.begin(), delivered_.end(), key) != delivered_.end()) return Delivery::taken;
    // Waiting already: it goes out as given now. The order's end may have
    // changed meanwhile (one given up as not taken turned up filled), and
    // the key counts as delivered for the text that goes out.
    const auto waiting =
        std::find_if(outbox_.begin(), outbox_.end(), [key](const Outgoing& m) { return m.key == key; });
    if (waiting != outbox_.end()) {
      waiting->text = text;
      return Delivery::waiting;
    }
    // Not kept: the caller has it and gives it again later.
    if (outbox_.size() >= kMaxWaiting) return Delivery::failed;
    // The parts the chat took at an earlier try go first in its record.
    std::vector<std::string> taken;
    if (const auto it = parts_taken_.find(key); it != parts_taken_.end()) {
      taken = std::move(it->second);
      parts_taken_.erase(it);
    }
    outbox_.push_back({text, key, std::move(taken)});
    if (sending_ || blocked(clock_->monotonic())) return Delivery::waiting;
    sending_ = true;
  }
  // What waits goes first, then this one, then what others gave meanwhile.
  Sent sent = Sent::flood;
  send_outbox(key, &sent);
  switch (sent) {
    case Sent::taken:
      return Delivery::taken;
    case Sent::refused:
      return Delivery::refused;
    case Sent::failed:
      return Delivery::failed;
    case Sent::flood:
      break;
  }
  return Delivery::waiting;
}

std::vector<std::int64_t> QZTelegram::take_delivered() {
  std::lock_guard lock(outbox_mutex_);
  return std::exchange(delivered_, {});
}

bool QZTelegram::send_waiting() {
  {
    std::lock_guard lock(outbox_mutex_);
    if (!flood_seen_ || sending_ || blocked(clock_->monotonic())) return false;
    sending_ = true;
  }
  send_outbox();
  std::lock_guard lock(outbox_mutex_);
  if (!outbox_.empty() || blocked(clock_->monotonic())) return false;
  flood_seen_ = false;
  return true;
}

bool QZTelegram::messages_waiting() const {
  std::lock_guard lock(outbox_mutex_);
  return !outbox_.empty();
}

double QZTelegram::wait_before_sending() const {
  std::lock_guard lock(outbox_mutex_);
  return std::max(0.0, blocked_until_ - clock_->monotonic());
}

void QZTelegram::send_outbox(std::int64_t watch, Sent* watched) {
  {
    // The rest of a message the chat cut short goes first, once a turn.
    std::lock_guard lock(outbox_mutex_);
    outbox_.insert(outbox_.begin(), std::make_move_iterator(cut_.begin()),
                   std::make_move_iterator(cut_.end()));
    cut_.clear();
  }
  for (;;) {
    Outgoing message;
    {
      std::lock_guard lock(outbox_mutex_);
      if (outbox_.empty() || blocked(clock_->monotonic())) {
        sending_ = false;
        return;
      }
      message = outbox_.front();
    }
    const std::vector<std::string> parts = message_parts(translated(message.text));
    // The parts taken already are skipped while they are the text's own; a
    // text given anew that begins otherwise goes out whole.
    const bool going_on = message.taken.size() <= parts.size() &&
                          std::equal(message.taken.begin(), message.taken.end(), parts.begin());
    const std::size_t next = going_on ? message.taken.size() : 0;
    std::string refusal;
    const Sent result = next < parts.size() ? send_now(message, parts[next], &refusal) : Sent::taken;
    std::lock_guard lock(outbox_mutex_);
    // Refused for flooding: it stays first, for after the wait.
    if (result == Sent::flood) continue;
    Outgoing& front = outbox_.front();
    if (!going_on) front.taken.clear();
    if (result == Sent::taken && next < parts.size()) {
      front.taken.push_back(parts[next]);
      // More parts to go, or the text was given anew while this one went out.
      if (next + 1 < parts.size() || front.text != message.text) continue;
    }
    // Any other failure is reported and the message dropped (a report stays
    // with its sender, the journal, and keeps the parts the chat took).
    if (result != Sent::taken && message.key != 0 && !front.taken.empty()) {
      if (parts_taken_.size() >= kMaxWaiting) parts_taken_.erase(parts_taken_.begin());
      parts_taken_[message.key] = std::move(front.taken);
    }
    // Another message the chat took a part of is not left to look whole:
    // its rest waits for the chat, or the chat hears that it was cut.
    std::optional<Outgoing> cut_notice;
    if (result != Sent::taken && message.key == 0 && !front.taken.empty()) {
      const std::string line =
          pyfmt("the message above was cut: the chat took {} of its {} parts", next, parts.size());
      if (result == Sent::refused) {
        cut_notice = Outgoing{
            pyfmt("{}  -  [WARN]\n{} and refused the rest ({})", name_telegram_, line, html_escape(refusal)),
            0,
            {}};
      } else {
        if (cut_.size() >= kMaxWaiting) {
          print(pyfmt("\n{} messages wait for the rest of their parts; the oldest is dropped", cut_.size()));
          logger("qztelegram")->warn("{} cut messages wait; the oldest dropped", cut_.size());
          cut_.pop_front();
        }
        cut_.push_back(std::move(front));
        const std::string said =
            pyfmt("telegram message cut after part {} of {}: the rest goes first with the next message", next,
                  parts.size());
        print("\n" + said);
        logger("qztelegram")->warn(said);
      }
    }
    outbox_.pop_front();
    if (cut_notice) outbox_.push_front(std::move(*cut_notice));
    if (message.key != 0 && message.key == watch && watched) *watched = result;
    if (result == Sent::taken && message.key != 0) {
      // Gone out: taken from the line and marked in one step, so that no
      // caller gives it again in between.
      delivered_.push_back(message.key);
      for (auto it = refusals_told_.begin(); it != refusals_told_.end();) {
        it->second.erase(message.key);
        it = it->second.empty() ? refusals_told_.erase(it) : std::next(it);
      }
    }
  }
}

void QZTelegram::tell_refusal(std::int64_t key, const TelegramRefusal& refusal) {
  {
    std::lock_guard lock(outbox_mutex_);
    std::set<std::int64_t>& held = refusals_told_[refusal.description()];
    const bool told = !held.empty();
    held.insert(key);
    if (told) return;
  }
  std::string line = pyfmt(
      "telegram refuses an order report: {}; the report stays pending and is tried again "
      "at every run",
      refusal.description());
  if (const auto moved = refusal.migrate_to_chat_id()) {
    line += pyfmt("; the group is a supergroup now: set telegram.chatid = {} in the settings", *moved);
  }
  print("\n" + line);
  logger("qztelegram")->warn(line);
  // A chat that refuses only this message hears it too, after what waits.
  if (refusal.of_the_chat()) return;
  std::lock_guard lock(outbox_mutex_);
  if (outbox_.size() < kMaxWaiting)
    outbox_.push_back({pyfmt("{}  -  [WARN]\n{}", name_telegram_, html_escape(line)), 0, {}});
}

void QZTelegram::tell_new_chat(std::int64_t moved) {
  {
    std::lock_guard lock(outbox_mutex_);
    if (!new_chats_told_.insert(moved).second) return;
  }
  const std::string text = pyfmt(
      "{0:s}  -  [WARN]\nthis group is a supergroup now, with the chat id {1}: set telegram.chatid = {1} in "
      "the bot's settings and restart the bot; until then its messages and reports do not reach this chat",
      name_telegram_, moved);
  try {
    tg_updater_->send_message(moved, text, "HTML");
    print(pyfmt("\ntold the supergroup {} which setting to change", moved));
  } catch (const std::exception& e) {
    report_send_failure(e, text);
  }
}

std::string QZTelegram::translated(const std::string& text) const {
  try {
    return tlg_translate(text);
  } catch (const std::exception&) {
    print("\nERROR\nException converting unicode characters of telegram message");
    print(pyfmt("text: '{}'", text));
  }
  return text;
}

QZTelegram::Sent QZTelegram::send_now(const Outgoing& message, const std::string& part,
                                      std::string* refusal) {
  const std::string& text = message.text;
  const std::string& to_send = part;
  try {
    tg_updater_->send_message(tg_chatid_, to_send, "HTML");
    if (sent_view_) {
      sent_view_(to_send);
    } else {
      print(pyfmt("\nSent telegram message:\n{}\n", to_send));
    }
    return Sent::taken;
  } catch (const TelegramFloodError& e) {
    const double wait = std::min(std::max(e.retry_after(), 0.0), kMaxFloodWait);
    std::size_t waiting = 0;
    {
      std::lock_guard lock(outbox_mutex_);
      blocked_until_ = clock_->monotonic() + wait;
      flood_seen_ = true;
      waiting = outbox_.size();
    }
    const std::string line = pyfmt("telegram asks to wait {} s before the next message ({} waiting): {}",
                                   wait, waiting, telegram_internal::clean_error(e, tg_bottoken_));
    print("\n" + line);
    logger("qztelegram")->warn(line);
    return Sent::flood;
  } catch (const TelegramRefusal& e) {
    if (const auto moved = e.migrate_to_chat_id()) tell_new_chat(*moved);
    if (message.key == 0) {
      report_send_failure(e, text);
      if (e.of_the_chat()) return Sent::failed;
      // Refused on its own words: sent again, it would be refused again.
      if (refusal) *refusal = e.description();
      return Sent::refused;
    }
    tell_refusal(message.key, e);
    return Sent::refused;
  } catch (const std::exception& e) {
    report_send_failure(e, text);
  }
  return Sent::failed;
}

void QZTelegram::report_send_failure(const std::exception& e, const std::string& text) const {
  const std::string kind = telegram_internal::error_kind(e);
  const std::string message = telegram_internal::clean_error(e, tg_bottoken_);
  print("\nERROR\nException while sending telegram message");
  print(pyfmt("text: '{}'", text));
  print(failure_heading(kind));
  print(message);
  print("trace: QZTelegram::telegram_msg");
  auto log = logger("qztelegram");
  log->warn(kind);
  log->warn(message);
  log->warn("exception sending telegram message!");
}

}  // namespace qz
