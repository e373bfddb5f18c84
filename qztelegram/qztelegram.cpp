#include "qztelegram/qztelegram.h"

#include "qzhelper/config_error.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/failure_words.h"
#include "qzhelper/http.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qztelegram/httpbotapi.h"
#include "qztelegram/internal/error_kind.h"
#include "qztelegram/internal/locale.h"

namespace qz {

namespace {

const std::string& setting(const IniSection& section, const std::string& key) {
  auto it = section.find(key);
  if (it == section.end()) throw ConfigError(pyfmt("section [telegram]: the key \"{}\" is missing", key));
  return it->second;
}

std::int64_t int_setting(const IniSection& section, const std::string& key) {
  return to_int(setting(section, key), key);
}

}  // namespace

QZTelegram::QZTelegram(IniSection& myconfig, const ClientFactory& factory, SentView sent_view,
                       const Clock* clock)
    : config_(myconfig), sent_view_(std::move(sent_view)), clock_(clock ? clock : &default_clock()) {
  use_telegram_ = int_setting(config_, "use_telegram") == 1;
  name_telegram_ = setting(config_, "name_telegram");
  tg_bottoken_ = setting(config_, "telegram.bottoken");
  tg_chatid_ = int_setting(config_, "telegram.chatid");
  remotecontrol_ = int_setting(config_, "remotecontrol") == 1;
  tg_adminid_ = int_setting(config_, "telegram.adminid");
  use_uc_symbols_ = setting(config_, "use_uc_symbols") == "yes";

  const telegram_internal::DefaultLocale locale = telegram_internal::default_locale();
  // The bot's texts are the same whatever it says.
  print("Language           : " + (locale.language.empty()
                                       ? "none set (LC_ALL, LC_CTYPE and LANG name no language)"
                                       : locale.language));
  print("Locale encoding    : " + locale.encoding);
  if (use_uc_symbols_) {
    addsymbols();
    if (locale.encoding != "utf-8") filtersymbols(locale.encoding);
  }

  if (use_telegram_) {
    if (auto it = config_.find("telegram.apiurl"); it != config_.end()) {
      require_private_address(it->second, "telegram", "telegram.apiurl", "the bot token");
    }
    start_client(factory);
  }
}

QZTelegram::~QZTelegram() {
  if (tg_updater_) {
    try {
      tg_updater_->stop();
    } catch (...) {
      // Going away regardless; the thread is gone or never ran.
    }
  }
}

void QZTelegram::start_client(const ClientFactory& factory) {
  try {
    if (factory) {
      tg_updater_ = factory(tg_bottoken_);
    } else {
      BotApiOptions options;
      if (auto it = config_.find("telegram.apiurl"); it != config_.end() && !it->second.empty()) {
        options.base_url = it->second;
      }
      tg_updater_ = std::make_unique<HttpBotApi>(tg_bottoken_, options);
    }
    if (!tg_updater_) throw TelegramError("no Telegram client");
    flag_telegram_ = true;
    logger("qztelegram")->info("initializing telegram modul");
    if (remotecontrol_) {
      register_commands();
      tg_updater_->skip_backlog([this](const std::vector<Update>& skipped) { report_backlog(skipped); });
      tg_updater_->on_polling_refused([this](const TelegramRefusal& r) { tell_polling_refusal(r); });
      tg_updater_->start_polling();
    }
  } catch (const std::exception& e) {
    logger("qztelegram")->warn("exception importing telegram modul!");
    print(failure_heading(telegram_internal::error_kind(e)));
    print(telegram_internal::clean_error(e, tg_bottoken_));
    print("trace: QZTelegram start");
  }
}

void QZTelegram::tell_polling_refusal(const TelegramRefusal& refusal) {
  {
    std::lock_guard lock(outbox_mutex_);
    const double now = clock_->monotonic();
    const bool told = polling_refused_at_ && now - *polling_refused_at_ < kPollingRefusalQuiet;
    polling_refused_at_ = now;
    if (told) return;
  }
  std::string line = pyfmt("telegram refuses the bot's polling: {}", refusal.description());
  if (refusal.status() == 409)
    line += "; another program uses this bot's token, and commands may not reach the bot";
  line += "; polling is tried again, less often";
  print("\n" + line);
  logger("qztelegram")->warn(line);
  telegram_msg(pyfmt("{}  -  [WARN]\n{}", name_telegram_, html_escape(line)));
}

void QZTelegram::stoptelegram() {
  if (flag_telegram_ && tg_updater_) tg_updater_->stop();
  flag_mainloop_ = false;
}

void QZTelegram::setdebug(const Value& debug) { dbg_module_ = py_str(debug) == "0" ? 0 : 1; }

}  // namespace qz
