// QZTelegram: the bot's Telegram bridge. Every text of the bot goes to one
// chat through telegram_msg; the commands of the two authorised users land in
// a one-slot mailbox that the bot's main loop polls.
//
//   qz::QZTelegram tg(config.at("telegram"));   // starts polling when use_telegram and remotecontrol are 1
//   tg.telegram_msg(name + "  -  [INFO]\n<b>started</b>");   // never throws
//   if (tg.isremotecommand()) {
//     auto [cmd, args] = tg.getremotecommand();
//     run(cmd, args);
//     tg.clearremotecommand();        // empties the slot unless a newer command arrived
//   }
//   tg.stoptelegram();                 // polling ends within about a second; isstopped() turns true
//
// Settings of the "telegram" section: use_telegram, name_telegram,
// telegram.bottoken, telegram.chatid, telegram.adminid, remotecontrol,
// use_uc_symbols (all required), telegram.apiurl (optional, the Bot API's
// address, https://api.telegram.org by default).
//
// The slot holds one command: one that arrives while another still waits
// replaces it, and the chat is told "/sell ETH 0.5 not run: replaced by
// /balance"; one that arrives while the bot runs the taken one waits for it.
//
// A refusal for flooding (Telegram asks to wait N seconds) never holds the
// caller: the message waits, with every one sent after it, in order, and they
// go out at the first call after the wait (telegram_msg, deliver,
// send_waiting; the bot's wait loop calls send_waiting every two seconds).
// An order's final report (deliver) waits in that same line, with its key:
// the caller learns that it went out from take_delivered.
//
// A message longer than Telegram takes (4,096 UTF-16 units of the text it
// shows) goes out in parts at line ends, in order, each under the message's
// first line (message_parts); a report counts as gone out when its last part
// is taken. A report whose later part fails or is refused keeps the parts
// the chat took: given again, it goes on from the first part not taken. Any
// other message whose later part fails keeps them too: its rest is tried
// again first at every later send until the chat takes it; a later part the
// chat refuses on its own words (it would never take it) is said cut in the
// chat instead. A part never looks like the whole.
//
// Thread safety: telegram_msg may be called from any thread; the mailbox is
// written by the polling thread and read by the bot's thread under a mutex;
// the waiting messages are sent by one thread at a time, in order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qzhelper/clock.h"
#include "qzhelper/known_settings.h"
#include "qzhelper/ordered_map.h"
#include "qzhelper/value.h"
#include "qztelegram/botapi.h"

namespace qz {

// The mailbox's content: an empty command means none is pending.
struct RemoteCommand {
  std::string command;
  std::vector<std::string> args;
};

class QZTelegram {
 public:
  // Builds the client from the token; tests pass their own.
  using ClientFactory = std::function<std::unique_ptr<BotApi>(const std::string& token)>;
  // Shows a message once it is sent, as sent (tags replaced); called on the
  // sending thread. Without one the console shows "Sent telegram message:".
  using SentView = std::function<void(const std::string& sent)>;

  // Throws ConfigError for a missing key and ConversionError for a value that
  // is no integer where one is needed, also with Telegram off. A failure to
  // create the client or to start polling is reported and leaves the bridge
  // usable (without Telegram when the client could not be created).
  // Commands that waited at the chat service when the bridge started (what
  // its first update request answers, whatever their dates) never run: the
  // chat is told once which were skipped.
  // `clock` times the waits the chat service asks for (the process's default
  // clock when null), on its monotonic(): a step of the wall clock neither
  // stretches nor cuts them.
  explicit QZTelegram(IniSection& myconfig, const ClientFactory& factory = {}, SentView sent_view = {},
                      const Clock* clock = nullptr);
  // The keys of its section it reads (all but telegram.apiurl needed);
  // use_uc_symbols is on exactly for "yes".
  static constexpr KnownSetting kSettingKeys[] = {
      {.name = "use_telegram", .form = SettingForm::whole, .needed = true},
      {.name = "name_telegram", .needed = true},
      {.name = "telegram.bottoken", .needed = true},
      {.name = "telegram.chatid", .form = SettingForm::whole, .needed = true},
      {.name = "telegram.adminid", .form = SettingForm::whole, .needed = true},
      {.name = "remotecontrol", .form = SettingForm::whole, .needed = true},
      {.name = "use_uc_symbols", .form = SettingForm::yes_no, .needed = true},
      {.name = "telegram.apiurl"}};
  ~QZTelegram();
  QZTelegram(const QZTelegram&) = delete;
  QZTelegram& operator=(const QZTelegram&) = delete;

  // Stops polling (when the client exists) and marks the bridge stopped.
  // Messages can still be sent afterwards.
  void stoptelegram();
  bool isstopped() const { return !flag_mainloop_.load(); }
  // 0 for the text "0", else 1.
  void setdebug(const Value& debug);
  int getdebug() const { return dbg_module_.load(); }

  // Sends `text` (HTML, tags replaced by symbols) to the configured chat.
  // Dropped silently without Telegram; a failure is reported, never thrown.
  // While the service asks to wait, the message waits (see above).
  void telegram_msg(const std::string& text);
  // What became of an order's final report given to deliver.
  enum class Delivery {
    taken,    // the chat has it (or there is no chat: the console and the log have it)
    waiting,  // in line behind a flood wait, or sent by another thread in its turn
    refused,  // refused for good (said once per answer of the chat); the caller keeps it
    failed,   // not sent (the chat service not reached, too many waiting); the caller keeps it
  };
  // Sends an order's final report (`key` names it, never 0) as telegram_msg
  // does, in line with the messages given before and after it. Once it went
  // out its key is among take_delivered's, wherever it went out from; a key
  // that waits or went out already is not taken again, so it never goes out
  // twice (one that waits goes out with the text given last: the order's
  // end may have changed while it waited). A refusal for good is said once per answer of the chat (console
  // and log, the chat too when it refused only this message), not once per
  // report and try; a group that became a supergroup is told with its new id.
  Delivery deliver(const std::string& text, std::int64_t key);
  // The keys of the reports that went out since the last call, in the order
  // they went out (any thread may have sent them).
  std::vector<std::int64_t> take_delivered();
  // Sends the messages that waited for a flood wait that is over, in order.
  // True once such a wait has ended and nothing waits any more: what the
  // chat could not take meanwhile (deliver) may be sent again now.
  bool send_waiting();
  // Messages wait for a flood wait, and the seconds until they may go out.
  bool messages_waiting() const;
  double wait_before_sending() const;
  // The longest flood wait taken as the service asks, and the most messages
  // that wait (a message past them is dropped and reported).
  static constexpr double kMaxFloodWait = 600.0;
  static constexpr std::size_t kMaxWaiting = 1000;
  // Telegram refusing the polling for good (another program polls with this
  // bot's token) is said once, on the console, in the log and in the chat;
  // said again only when it comes back after this long without it.
  static constexpr double kPollingRefusalQuiet = 3600.0;
  // `text` with every tag of the symbol table replaced by its symbol.
  std::string tlg_translate(const std::string& text) const;
  // Appends the eleven (tag, symbol) pairs.
  void addsymbols();
  // Disables every symbol that the encoding `myencoding` cannot carry (or
  // all, when the encoding is unknown), reporting each test on standard output.
  void filtersymbols(const std::string& myencoding);

  bool isremotecommand() const;
  // A command waits that the bot has not taken yet (one being run is taken).
  bool command_waiting() const;
  // The pending command and its words (both empty when none); remembers what
  // was taken for clearremotecommand.
  RemoteCommand getremotecommand();
  // Empties the mailbox, unless a command arrived after the last
  // getremotecommand: that one stays to be run next.
  void clearremotecommand();
  // At a stop: a command taken from the chat that the bot has not begun to
  // run never will, nor will one that comes later; each sender hears so once
  // (the chat counts it as read, so no later start would show it).
  void close_mailbox();

  // Read-only views of the settings and state.
  bool use_telegram() const { return use_telegram_; }
  bool remotecontrol() const { return remotecontrol_; }
  bool use_uc_symbols() const { return use_uc_symbols_; }
  bool flag_telegram() const { return flag_telegram_.load(); }
  const std::string& name_telegram() const { return name_telegram_; }
  std::int64_t tg_chatid() const { return tg_chatid_; }
  std::int64_t tg_adminid() const { return tg_adminid_; }
  const std::vector<std::pair<std::string, std::string>>& symbols_uc() const { return symbols_uc_; }

 private:
  struct CommandSpec;
  void register_commands();
  void start_client(const ClientFactory& factory);
  void report_backlog(const std::vector<Update>& skipped);
  // Says a refusal of polling as kPollingRefusalQuiet tells.
  void tell_polling_refusal(const TelegramRefusal& refusal);
  void on_command(const CommandSpec& spec, const Update& update, const std::vector<std::string>& args);
  void on_hello(const Update& update, const std::vector<std::string>& args);
  bool authorised(std::int64_t senderid) const;
  void warn_unauthorised(const std::string& word, const TelegramUser& sender,
                         const std::vector<std::string>& args);
  // Fills the slot, unless the mailbox is closed (`taken` false: the command
  // never runs); `replaced` is the command it replaced, one that was waiting
  // and not yet taken by getremotecommand.
  struct Put {
    bool taken = true;
    std::optional<RemoteCommand> replaced;
  };
  Put put_mailbox(const std::string& command, const std::vector<std::string>& args);
  // "/sell ETH 0.5 not run: the bot was stopped ..." on the console, in the log and in the chat.
  void tell_not_run_at_stop(const RemoteCommand& c);

  // A message in line: a report carries its journal key, others 0. A text
  // longer than one message goes out in parts (message_parts); `taken` are
  // the parts the chat has taken so far.
  struct Outgoing {
    std::string text;
    std::int64_t key = 0;
    std::vector<std::string> taken;
  };
  enum class Sent { taken, failed, flood, refused };
  // `text` with the symbols in place, as it is sent.
  std::string translated(const std::string& text) const;
  // One part of a message through the client, its outcome reported as
  // telegram_msg reports it; a flood refusal sets the wait; a report
  // refused for good is Sent::refused, said as deliver tells; any other
  // message is Sent::refused when the chat refused it on its own words
  // (`refusal`: the chat's description).
  Sent send_now(const Outgoing& message, const std::string& part, std::string* refusal = nullptr);
  // A failed send on the console and in the log, with the message's text.
  void report_send_failure(const std::exception& e, const std::string& text) const;
  // Says a report's refusal for good once per answer (see deliver).
  void tell_refusal(std::int64_t key, const TelegramRefusal& refusal);
  // A group that became a supergroup refuses every message under its old
  // id: the new chat (`moved`, as Telegram's answer names it) hears once
  // which setting to change.
  void tell_new_chat(std::int64_t moved);
  // Sends the waiting messages in order until none waits or the service asks
  // to wait; the caller holds the sending turn (sending_), which ends here.
  // The outcome of the report `watch`, when it was sent, goes to `watched`.
  void send_outbox(std::int64_t watch = 0, Sent* watched = nullptr);
  bool blocked(double now) const { return now < blocked_until_; }

  std::atomic<int> dbg_module_{0};
  IniSection& config_;
  const SentView sent_view_;
  bool use_telegram_ = false;
  std::string name_telegram_;
  std::string tg_bottoken_;
  std::int64_t tg_chatid_ = 0;
  std::int64_t tg_adminid_ = 0;
  bool remotecontrol_ = false;
  bool use_uc_symbols_ = false;
  std::vector<std::pair<std::string, std::string>> symbols_uc_;

  mutable std::mutex mailbox_mutex_;
  RemoteCommand mailbox_;
  std::uint64_t mailbox_serial_ = 0;  // counts mailbox writes
  bool mailbox_closed_ = false;
  std::uint64_t taken_serial_ = 0;  // the write that getremotecommand handed out

  const Clock* clock_;
  mutable std::mutex outbox_mutex_;
  std::deque<Outgoing> outbox_;          // waiting for a flood wait to end, oldest first
  std::vector<std::int64_t> delivered_;  // reports gone out, not yet taken by take_delivered
  // The refusals for good said, each with the reports it holds: said again
  // only once every one of them went out.
  std::map<std::string, std::set<std::int64_t>> refusals_told_;
  std::set<std::int64_t> new_chats_told_;
  // The parts the chat took of a report that then failed or was refused:
  // given again, it goes on after them rather than sending them twice
  // (bounded by kMaxWaiting reports).
  std::map<std::int64_t, std::vector<std::string>> parts_taken_;
  // Messages (no reports) whose later part the chat did not take, with the
  // parts it took: their rest goes first at the next send (bounded by
  // kMaxWaiting messages).
  std::deque<Outgoing> cut_;
  double blocked_until_ = 0.0;                // the chat takes nothing before (clock_'s monotonic())
  bool sending_ = false;                      // a thread sends the outbox (one at a time)
  bool flood_seen_ = false;                   // a flood wait began and its end is not told yet
  std::optional<double> polling_refused_at_;  // the last refusal of polling (clock_'s monotonic())

  std::atomic<bool> flag_telegram_{false};
  std::atomic<bool> flag_mainloop_{true};
  std::unique_ptr<BotApi> tg_updater_;
};

}  // namespace qz
