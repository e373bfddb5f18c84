// Remote command intake: the handlers of the 21 command words and the mailbox.
#include "qzhelper/console.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qztelegram/qztelegram.h"

namespace qz {

struct QZTelegram::CommandSpec {
  const char* word;     // the command word as typed
  const char* handler;  // the handler's command, named in warnings ("balance" for "bal")
  const char* mailbox;  // what the mailbox receives; nullptr for hello
  std::size_t min_args;
  const char* missing;  // answer when fewer than min_args words came
};

namespace {

// The argument words in bracket form, safe for a console or log line:
// "['ETH', 'it\'s']"; control characters are dropped.
std::string bracket_form(const std::vector<std::string>& args) {
  std::vector<std::string> items;
  for (const std::string& a : args) {
    std::string w = replace_all(replace_all(strip_control(a), "\\", "\\\\"), "'", "\\'");
    items.push_back("'" + w + "'");
  }
  return "[" + join(items, ", ") + "]";
}

std::string name_or_none(const std::optional<std::string>& s) { return s ? *s : "None"; }

// A command text from the chat on one line of an HTML message: without
// control characters, cut to 60 bytes, escaped.
std::string quoted_command(const std::string& text) {
  constexpr std::size_t kMaxChars = 60;
  std::string line = strip_control(text);
  if (line.size() > kMaxChars) line = valid_utf8(line.substr(0, kMaxChars)) + " ...";
  return html_escape(line);
}

// The mailbox's command as the user would type it: "/sell ETH 0.5".
std::string typed(const RemoteCommand& c) {
  return "/" + c.command + (c.args.empty() ? "" : " " + join(c.args, " "));
}

}  // namespace

void QZTelegram::register_commands() {
  using S = CommandSpec;
  static const std::vector<CommandSpec> kTable = {
      S{"hello", "hello", nullptr, 0, nullptr},
      S{"help", "help", "help", 0, nullptr},
      S{"status", "status", "status", 0, nullptr},
      S{"info", "info", "info", 0, nullptr},
      S{"shutdown", "shutdown", "shutdown", 0, nullptr},
      S{"restart", "restart", "restart", 0, nullptr},
      S{"dontbuy", "dontbuy", "dontbuy", 1,
        "{0:s} - [WARN]\nGot '/dontbuy' without duration!\nUse '/help' for more infos."},
      S{"dontsell", "dontsell", "dontsell", 1,
        "{0:s} - [WARN]\nGot '/dontsell' without duration!\nUse '/help' for more infos."},
      S{"balance", "balance", "balance", 0, nullptr},
      S{"bal", "balance", "balance", 0, nullptr},
      S{"buy", "buy", "buy", 2,
        "{0:s} - [WARN]\nGot '/buy' without data needed for buying!\nUse '/help' for more infos."},
      S{"sellmarket", "sellmarket", "sellmarket", 1,
        "{0:s} - [WARN]\nGot '/sellmarket' without coins to sell!\nUse '/help' for more infos."},
      S{"sell", "sell", "sell", 2,
        "{0:s} - [WARN]\nGot '/sell' without data needed for selling!\nUse '/help' for more infos."},
      S{"stoploss", "stoploss", "stoploss", 1, "{0:s} - [WARN]\nGot '/stoploss' without parameters"},
      S{"sl", "stoploss", "stoploss", 1, "{0:s} - [WARN]\nGot '/stoploss' without parameters"},
      S{"orders", "orders", "orders", 1,
        "{0:s} - [WARN]\nGot '/orders' without pair or market coin!\nUse '/help' for more infos."},
      S{"delorder", "delorder", "delorder", 1,
        "{0:s} - [WARN]\nGot '/delorder' without order id!\nUse '/help' for more infos."},
      S{"showlog", "showlog", "showlog", 0, nullptr},
      S{"history", "history", "history", 1, "{0:s} - [WARN]\nGot '/history' without parameters"},
      S{"hist", "history", "history", 1, "{0:s} - [WARN]\nGot '/history' without parameters"},
      S{"price", "price", "price", 1, "{0:s} - [WARN]\nGot '/price' without parameters"},
  };
  for (const CommandSpec& spec : kTable) {
    tg_updater_->add_command(spec.word, [this, &spec](const Update& u, const std::vector<std::string>& args) {
      on_command(spec, u, args);
    });
  }
}

bool QZTelegram::authorised(std::int64_t senderid) const {
  return senderid == tg_chatid_ || senderid == tg_adminid_;
}

void QZTelegram::warn_unauthorised(const std::string& word, const TelegramUser& sender,
                                   const std::vector<std::string>& args) {
  // Everything from the stranger is stripped of control characters, so it
  // can neither break the console line nor forge another.
  const std::string text =
      pyfmt("Got remote command '/{0}' from unauthorized user {1:s} (@{2}/{3}) (with args {4})", word,
            strip_control(sender.first_name), strip_control(name_or_none(sender.username)), sender.id,
            bracket_form(args));
  print("\nWARNING:\n" + text + "\n");
  logger("qztelegram")->warn(text);
}

QZTelegram::Put QZTelegram::put_mailbox(const std::string& command, const std::vector<std::string>& args) {
  std::lock_guard lock(mailbox_mutex_);
  if (mailbox_closed_) return Put{false, std::nullopt};
  // A command the bot has taken runs already; only one still waiting is lost.
  Put put;
  if (!mailbox_.command.empty() && mailbox_serial_ != taken_serial_) put.replaced = std::move(mailbox_);
  mailbox_ = RemoteCommand{command, args};
  ++mailbox_serial_;
  return put;
}

void QZTelegram::close_mailbox() {
  std::optional<RemoteCommand> waiting;
  {
    std::lock_guard lock(mailbox_mutex_);
    if (mailbox_closed_) return;
    mailbox_closed_ = true;
    if (!mailbox_.command.empty() && mailbox_serial_ != taken_serial_) waiting = std::move(mailbox_);
    mailbox_ = RemoteCommand{};
  }
  if (!waiting) return;
  try {
    tell_not_run_at_stop(*waiting);
  } catch (...) {
    // Called on the way out, also of a failed start: the word is the chat's
    // last, and the failure that ends the bot is on its way.
  }
}

void QZTelegram::tell_not_run_at_stop(const RemoteCommand& c) {
  const std::string why = "not run: the bot stopped before it ran it; send it again once the bot runs";
  const std::string shown = strip_control(typed(c));
  print(pyfmt("\nWarn - chat command '{}' {}", shown, why));
  logger("qztelegram")->warn("chat command '{}' {}", shown, why);
  telegram_msg(pyfmt("{0:s} - [WARN]\n{1:s} {2:s}", name_telegram_, quoted_command(typed(c)), why));
}

void QZTelegram::on_command(const CommandSpec& spec, const Update& update,
                            const std::vector<std::string>& args) {
  const TelegramUser& sender = update.message.value().from.value();
  // Telegram signs an anonymous group administrator's message with a
  // stand-in account (GroupAnonymousBot): which administrator sent it cannot
  // be told, so it is not taken; the bot's own chat hears why and what to do.
  constexpr std::int64_t kAnonymousAdministrator = 1087968824;
  if (sender.id == kAnonymousAdministrator && update.message->chat_id == tg_chatid_) {
    const std::string text = pyfmt(
        "Remote command '/{}' not run: sent by an anonymous administrator of this group, whom the bot cannot "
        "tell apart from the other administrators; turn off 'Remain anonymous' in your administrator rights, "
        "or send the command in your own chat with the bot",
        spec.handler);
    print("\nWARNING:\n" + text + "\n");
    logger("qztelegram")->warn(text);
    telegram_msg(pyfmt("{0:s} - [WARN]\n{1:s}", name_telegram_, html_escape(text)));
    return;
  }
  if (!authorised(sender.id)) {
    warn_unauthorised(spec.handler, sender, args);
    return;
  }
  // Commands are read in the configured chat (or an authorised user's own
  // chat with the bot), typed there: one in another chat may be seen and
  // passed on by others, and a forwarded one is someone's earlier text.
  const TelegramMessage& message = update.message.value();
  std::string refused;
  if (message.chat_id != tg_chatid_ && message.chat_id != sender.id) {
    refused = pyfmt("sent in another chat (id {}): commands are read in this chat only", message.chat_id);
  } else if (message.forwarded) {
    refused = "a forwarded message (someone's earlier text) is no command";
  }
  if (!refused.empty()) {
    const std::string text = pyfmt("Remote command '/{}' not run: {}", spec.handler, refused);
    print("\nWARNING:\n" + text + "\n");
    logger("qztelegram")->warn(text);
    telegram_msg(pyfmt("{0:s} - [WARN]\n{1:s}", name_telegram_, html_escape(text)));
    return;
  }
  if (!spec.mailbox) {  // hello: answered here, the mailbox stays as it is
    telegram_msg(pyfmt("{0:s} - Hello {1:s} (@{2:s})", name_telegram_, html_escape(sender.first_name),
                       html_escape(name_or_none(sender.username))));
    return;
  }
  if (args.size() < spec.min_args) {
    telegram_msg(pyfmt(spec.missing, name_telegram_));
    print("Remote command args are:");
    print(bracket_form(args));
    print("\n");
    return;
  }
  const RemoteCommand incoming{spec.mailbox, args};
  const Put put = put_mailbox(incoming.command, incoming.args);
  if (!put.taken) {
    tell_not_run_at_stop(incoming);
  } else if (put.replaced) {
    // The slot holds one command: the one it held will never run, and its
    // sender hears so once.
    const std::string line = pyfmt("chat command '{}' not run: replaced by '{}'",
                                   strip_control(typed(*put.replaced)), strip_control(typed(incoming)));
    print("\nWarn - " + line);
    logger("qztelegram")->warn("{}", line);
    telegram_msg(pyfmt("{0:s} - [WARN]\n{1:s} not run: replaced by {2:s}", name_telegram_,
                       quoted_command(typed(*put.replaced)), quoted_command(typed(incoming))));
  }
}

void QZTelegram::report_backlog(const std::vector<Update>& skipped) {
  constexpr std::size_t kMaxListed = 20;
  std::vector<std::string> lines;
  std::size_t count = 0;
  for (const Update& u : skipped) {
    // A stranger's command would not have run either: it is not echoed here.
    if (!u.message || !u.message->text || !u.message->from || !authorised(u.message->from->id)) continue;
    ++count;
    if (lines.size() == kMaxListed) continue;
    lines.push_back(quoted_command(*u.message->text));
  }
  if (count == 0) return;
  if (count > lines.size()) lines.push_back(pyfmt("... and {} more", count - lines.size()));
  telegram_msg(
      pyfmt("{0:s} - [WARN]\nSkipped {1} command(s) sent before the bot started; none of them ran:\n{2:s}",
            name_telegram_, count, join(lines, "\n")));
}

bool QZTelegram::isremotecommand() const {
  std::lock_guard lock(mailbox_mutex_);
  return !mailbox_.command.empty();
}

bool QZTelegram::command_waiting() const {
  std::lock_guard lock(mailbox_mutex_);
  return !mailbox_.command.empty() && mailbox_serial_ != taken_serial_;
}

RemoteCommand QZTelegram::getremotecommand() {
  std::lock_guard lock(mailbox_mutex_);
  taken_serial_ = mailbox_serial_;
  return mailbox_;
}

void QZTelegram::clearremotecommand() {
  std::lock_guard lock(mailbox_mutex_);
  if (mailbox_serial_ == taken_serial_) mailbox_ = RemoteCommand{};
}

}  // namespace qz
