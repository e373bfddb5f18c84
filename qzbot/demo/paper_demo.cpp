#include "qzbot/demo/paper_demo.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qzbot/demo/chat_printer.h"
#include "qzbot/demo/replay_market.h"
#include "qzbot/demo/run_summary.h"
#include "qzbot/demo/simulated_time.h"
#include "qzbot/start/entry.h"
#include "qzbot/start/signals.h"
#include "qzbot/start/store_check.h"
#include "qzdatabase/qzdatabase.h"
#include "qzdatabase/store_look.h"
#include "qzhelper/console.h"
#include "qzhelper/ini.h"
#include "qzhelper/localtime.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzsim/clock.h"
#include "qzsim/exchange.h"
#include "qzsim/telegram_server.h"
#include "qztelegram/httpbotapi.h"

namespace qz::demo {

namespace {

constexpr double kDay = 86400.0;
constexpr double kHour = 3600.0;
// The start lies a little after an hour boundary, as a real start would.
constexpr double kStartOffset = 123.7;

// A value of the file; null when it is not there.
const std::string* find_setting(const IniConfig& ini, const std::string& section, const std::string& key) {
  const auto s = ini.find(section);
  if (s == ini.end()) return nullptr;
  const auto k = s->second.find(key);
  return k == s->second.end() ? nullptr : &k->second;
}

// A value the bot's check found there (a key it needs).
const std::string& setting(const IniConfig& ini, const std::string& section, const std::string& key) {
  const std::string* value = find_setting(ini, section, key);
  if (!value)
    throw std::logic_error("the demo reads [" + section + "] " + key + ", which the bot does not need");
  return *value;
}

std::string when(double t) { return format_localtime(t, "%Y-%m-%d %H:%M"); }

// "7 simulated days", "1 simulated day", "2.5 simulated days".
std::string simulated_days(double seconds) {
  const double days = std::round(seconds / kDay * 10.0) / 10.0;
  if (days == 1.0) return "1 simulated day";
  if (days == std::floor(days)) return pyfmt("{} simulated days", static_cast<std::int64_t>(days));
  return pyfmt("{:.1f} simulated days", days);
}

// A file of the run by its full path, as the bot's start names it.
std::string shown(const std::filesystem::path& file) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(file, ec);
  return strip_control((ec ? file : full).lexically_normal().string());
}

// Refuses the store the demo cannot go on from, naming it and the way back:
// the demo made it, and the files of its runs beside it, from the candle
// files, so it starts anew in a fresh folder, or here once all of them are
// gone (the bot's start refuses a store without tables while a file of an
// earlier run is left). `what` says what is wrong with the store; `backup`
// adds the way back to a backup of it, for a store that is damaged.
[[noreturn]] void refuse_store(const RunFiles& files, const std::string& what, bool backup = false) {
  const std::string store = files.store.string();
  std::vector<std::string> made;
  for (const std::filesystem::path& file :
       {files.store, std::filesystem::path(store + "-wal"), std::filesystem::path(store + "-shm"),
        std::filesystem::path(bot::kept_orders_file(store)), files.equity, files.log}) {
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) made.push_back("'" + shown(file) + "'");
  }
  const std::string last = made.empty() ? std::string() : made.back();
  if (!made.empty()) made.pop_back();
  const std::string listed = made.empty() ? last : join(made, ", ") + " and " + last;
  const std::string back = backup ? pyfmt("; or put a backup of it back with restore-store.sh: {}",
                                          bot::restore_command(shown(files.store)))
                                  : std::string();
  throw std::invalid_argument(
      pyfmt("the store '{}' {}. The demo makes its store from the candle files: run the demo in a fresh "
            "folder, or remove {} to start anew here{}",
            shown(files.store), what, listed, back));
}

// When the paper account of an earlier run in the demo's folder ends; none
// for a folder without one. A store damaged, or gone while files of earlier
// runs are left beside it, is refused before the run is announced.
std::optional<double> earlier_run_end(const RunFiles& files) {
  const std::string store = files.store.string();
  const StoreLook look = look_at_store(store, QZDatabase::kBusyTimeoutMs);
  if (!look.damage.empty()) refuse_store(files, pyfmt("is damaged ({})", look.damage), true);
  if (look.looked && !look.has_tables) {
    const std::vector<std::string> traces =
        bot::traces_of_a_bot({store, files.equity.string(), files.log.string()});
    std::error_code ec;
    if (!traces.empty()) {
      refuse_store(files, pyfmt("{}, but earlier runs left files beside it ({})",
                                std::filesystem::exists(files.store, ec) ? "holds no tables" : "is missing",
                                join(traces, "; ")));
    }
  }
  try {
    return QZDatabase::newestCoinDataTime(store);
  } catch (const DatabaseError& e) {
    throw std::invalid_argument(pyfmt("the store '{}' cannot be read: {}", shown(files.store), e.what()));
  }
}

}  // namespace

int run_paper_demo(const DemoOptions& options) {
  // The bot itself reads the file again; here only what the simulated exchange and chat must know.
  const IniConfig ini = read_ini_file(options.ini);
  if (const std::string* mode = find_setting(ini, "common", "trademode"); mode && *mode == "real") {
    throw std::invalid_argument("the demo runs on paper only: set trademode = paper in [common] of " +
                                options.ini);
  }
  // The fake exchange and chat below answer only the keys and the token written in the file; the
  // bot would read the secrets file's and hear 404 from every request.
  if (const std::string* secrets = find_setting(ini, "common", "use_secrets");
      secrets && !secrets->empty() && *secrets != "0") {
    throw std::invalid_argument(
        "the demo's exchange and chat take the keys and the token from the file itself: set use_secrets = "
        "0 in [common] of " +
        options.ini);
  }
  // Then the bot's own check of its file, in its words: a file it refuses
  // makes no market, chat, store or log.
  check_configuration(ini, options.ini);

  std::error_code ec;
  if (!std::filesystem::is_directory(options.data, ec)) {
    throw std::invalid_argument(pyfmt(
        "the candle folder '{}' is {} (looked for in {}): --data names the folder of the hourly candle files",
        strip_control(options.data), std::filesystem::exists(options.data, ec) ? "no folder" : "missing",
        std::filesystem::current_path(ec).string()));
  }
  sim::ManualClock clock(0.0);
  sim::Binance exchange(clock, setting(ini, "exchange", "apikey"), setting(ini, "exchange", "apisecret"));
  ReplayMarket market(exchange, options.data);
  // The files the bot writes; what it appends in this run is the summary's.
  RunFiles files{setting(ini, "common", "equity_csv"), setting(ini, "common", "botlog"),
                 setting(ini, "database", "dbfile")};
  // A store of an earlier run in this folder holds its paper account, its
  // orders and the candles it checked: the bot's time goes on from there,
  // never back (a candle checked then is not checked again now).
  const std::string& dbfile = setting(ini, "database", "dbfile");
  const std::optional<double> stored = earlier_run_end(files);
  const std::string held =
      stored ? pyfmt("{} in {} holds the paper account of an earlier run up to {}",
                     std::filesystem::path(dbfile).filename().string(),
                     std::filesystem::absolute(dbfile).parent_path().string(), when(*stored))
             : std::string();
  double start = market.first_time() + options.warmup_days * kDay + kStartOffset;
  if (options.from) {
    start = *options.from + kStartOffset;
    if (stored && start <= *stored) {
      throw std::invalid_argument(
          pyfmt("--from {}: {}, and the bot's time cannot go back: leave out --from to go on from there, or "
                "start in a fresh folder",
                when(*options.from), held));
    }
  } else if (stored) {
    // From the hour after the earlier run's last one.
    start = (std::floor(*stored / kHour) + 1.0) * kHour + kStartOffset;
  }
  double end = start + options.days * kDay;
  if (options.from && *options.from - options.warmup_days * kDay < market.first_time()) {
    throw std::invalid_argument(
        pyfmt("--from {}: the candles in {} begin on {}, less than the {} days of warm-up "
              "before it",
              when(*options.from), options.data, when(market.first_time()), options.warmup_days));
  }
  if (start >= market.last_time()) {
    if (stored && !options.from) {
      throw std::invalid_argument(pyfmt("{}, and the candles in {} end on {}: start in a fresh folder", held,
                                        options.data, when(market.last_time())));
    }
    throw std::invalid_argument(pyfmt("{} {}: the candles in {} end on {}",
                                      options.from ? "--from" : "--warmup-days",
                                      options.from ? when(*options.from) : pyfmt("{}", options.warmup_days),
                                      options.data, when(market.last_time())));
  }
  // The run is announced once the bot's start has passed its refusals (a
  // second bot on the store, a store it cannot take): a refused start is
  // said first, and no run is announced for it.
  std::vector<std::string> announcement;
  if (stored)
    announcement.push_back(
        pyfmt("{}: this run goes on from {} (a fresh folder starts anew)", held, when(start)));
  if (end > market.last_time() + 3600.0) {
    end = market.last_time() + 3600.0;
    announcement.push_back(pyfmt("the candles end on {}: the demo stops there", when(market.last_time())));
  }
  clock.set(start);
  market.publish(start);

  sim::TelegramServer telegram(setting(ini, "telegram", "telegram.bottoken"));
  ChatPrinter chat;

  announcement.push_back(pyfmt("paper bot on {} pairs of {}, simulated time {} to {} (UTC)",
                               market.pairs().size(), options.data, when(start), when(end)));
  announcement.push_back("exchange and Telegram are fakes on 127.0.0.1; chat messages are marked \"chat |\"");

  bool stopped = false;
  std::int64_t last_day = static_cast<std::int64_t>(std::floor(start / kDay));
  SimulatedSleeper sleeper(clock, [&](double now) {
    market.publish(now);
    const auto day = static_cast<std::int64_t>(std::floor(now / kDay));
    if (day != last_day && !stopped) {
      last_day = day;
      print(pyfmt("demo | ---- simulated {} ----", format_localtime(now, "%Y-%m-%d")));
    }
    if (!stopped && now >= end) {
      stopped = true;
      print(pyfmt("demo | {}: the demo's span is over, the bot shuts down", when(now)));
      bot::request_planned_end();
    }
  });
  MersenneRandom random(42);

  BotEnvironment env;
  env.clock = &clock;
  env.sleeper = &sleeper;
  env.random = &random;
  env.exchange_settings.base_url = exchange.base_url();
  env.telegram_factory = [&telegram](const std::string& token) -> std::unique_ptr<BotApi> {
    BotApiOptions o;
    o.base_url = telegram.base_url();
    return std::make_unique<HttpBotApi>(token, o);
  };
  env.chat_view = [&chat](const std::string& sent) { chat.show(sent); };
  bool accepted = false;
  env.start_accepted = [&] {
    accepted = true;
    for (const std::string& line : announcement) print("demo | " + line);
  };
  files.equity_from = RunFiles::size_of(files.equity);
  const TradeWatch trades;
  // The bot's exit code is the demo's: 0 after the demo's span and after a
  // stop signal that ended cleanly, as the bot ends.
  const int code = qzbot_program({"qzbot", "-c", options.ini}, env);
  if (!accepted) {
    print(pyfmt("demo | the bot refused to start (exit code {}): the demo ran nothing", code));
    return code;
  }
  if (code == 0 && stopped) {
    print(pyfmt("demo | Demo finished after {} ({} chat messages)", simulated_days(end - start),
                chat.printed()));
  } else if (code == 0) {
    // The demo sends no chat commands: a clean end before its span is over
    // is a stop signal from outside (Ctrl-C, SIGTERM).
    print(pyfmt("demo | Demo stopped after {}, before the end of its span on {} ({} chat messages)",
                simulated_days(clock.now() - start), when(end), chat.printed()));
  } else {
    print(pyfmt("demo | the bot ended with exit code {} after {}; {} chat messages", code,
                simulated_days(clock.now() - start), chat.printed()));
  }
  for (const std::string& line : run_summary(files, trades.count())) print("demo | " + line);
  return code;
}

}  // namespace qz::demo
