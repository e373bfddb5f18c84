// The account: construction, paper or real mode, the client object and the
// small accessors.
#include "qzexchange/qzexchange.h"

#include <algorithm>
#include <cstdlib>

#include "qzexchange/internal/venue.h"
#include "qzhelper/clock.h"
#include "qzhelper/config_error.h"
#include "qzhelper/console.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/http.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

// Builds the account from the INI configuration and answers for its mode, settings, clock and
// waits. The constructor runs check_configuration first, so a bad configuration throws before a
// venue or client exists; then it picks the venue, copies the names and credentials, and has
// getexchange make the client. Settings are read through references into the caller's map, which
// must therefore outlive the account. Clock and sleeper come from client_settings_ when given
// there, else from the defaults, and the waits between requests go through pause.
const IniSection& section(const IniConfig& config, const std::string& name) {
  auto it = config.find(name);
  if (it == config.end()) throw ConfigError("configuration: section [" + name + "] missing");
  return it->second;
}

// `section_name` serves the error text alone. A key that is present but empty passes; callers that
// need a value test for it themselves.
const std::string& key_of(const IniSection& s, const std::string& section_name, const std::string& key) {
  auto it = s.find(key);
  if (it == s.end())
    throw ConfigError("configuration: key '" + key + "' missing in section [" + section_name + "]");
  return it->second;
}

}  // namespace

void QZExchange::check_configuration(const IniConfig& config) {
  const IniSection& exchange = section(config, "exchange");
  // Only the exact text "real" turns real mode on: "Real" or a typing error gives paper mode.
  const bool paper = key_of(section(config, "common"), "common", "trademode") != "real";
  const std::string& name = key_of(exchange, "exchange", "exchange");
  // The value is dropped: the call is made for its throw when the key is missing.
  key_of(exchange, "exchange", "market");
  const auto& ids = supported_exchanges();
  if (std::find(ids.begin(), ids.end(), name) == ids.end()) {
    throw OperationalException(pyfmt("Exchange {} is not supported (supported: {})", name, join(ids, ", ")));
  }
  const bool kucoin = to_lower(name) == "kucoin";
  const std::string& apikey = key_of(exchange, "exchange", "apikey");
  const std::string& apisecret = key_of(exchange, "exchange", "apisecret");
  // The two branches differ in kind, so the result is a temporary string whose life the reference
  // extends to the end of the function.
  const std::string& apipwd = kucoin ? key_of(exchange, "exchange", "apipassphrase") : std::string();
  // Real trading never runs on a client without credentials: that would fail
  // only at the first order, long after the start.
  if (!paper) {
    const std::pair<const char*, const std::string*> needed[] = {
        {"apikey", &apikey}, {"apisecret", &apisecret}, {"apipassphrase", &apipwd}};
    for (const auto& [key, value] : needed) {
      // An empty passphrase is refused for KuCoin only; for another exchange `apipwd` is empty by
      // the line above that sets it.
      if (value->empty() && (kucoin || std::string(key) != "apipassphrase")) {
        throw ConfigError(std::string("configuration: real trade mode needs a value for '") + key +
                          "' in section [exchange]");
      }
    }
  }
  if (auto url = exchange.find("apiurl"); url != exchange.end() && !strip(url->second).empty()) {
    require_private_address(strip(url->second), "exchange", "apiurl", "the API key");
  }
}

// The journal's initializer calls clock(), which reads client_settings_: that member must stay
// declared before journal_ in the class, or it would be read before it is constructed.
QZExchange::QZExchange(const IniConfig& config, double dustlevel, ExchangeClientSettings client_settings,
                       ExchangeClientFactory factory)
    : client_settings_(std::move(client_settings)),
      factory_(std::move(factory)),
      journal_(clock(), [this](const TrackedOrder& order) { return final_report(order); }) {
  check_configuration(config);
  dbg_module_ = 0;
  logger("exchangeclient")->set_level(spdlog::level::info);
  config_ = &section(config, "exchange");
  dustlevel_ = dustlevel;
  papermode_ = true;
  auto log = logger("qzexchange");
  if (key_of(section(config, "common"), "common", "trademode") == "real") {
    papermode_ = false;
    // The venue receives the account half built: myexchange_ is still null here, so a venue's
    // constructor cannot use the client.
    venue_ = std::make_unique<ExchangeVenue>(*this);
    log->info("real trade mode enabled");
  } else {
    venue_ = std::make_unique<PaperVenue>(*this);
    log->info("papertrade mode enabled");
  }
  exchg_name_ = cfg("exchange");
  exchg_market_ = cfg("market");
  const bool kucoin = to_lower(exchg_name_) == "kucoin";
  const std::string& apikey = cfg("apikey");
  const std::string& apisecret = cfg("apisecret");
  const std::string& apipwd = kucoin ? cfg("apipassphrase") : std::string();
  if (auto url = config_->find("apiurl"); url != config_->end() && !strip(url->second).empty()) {
    // Must come before getexchange, which hands client_settings_ to the client. A blank apiurl
    // leaves the base address as the caller gave it.
    client_settings_.base_url = strip(url->second);
  }
  myexchange_ = getexchange(exchg_name_, apikey, apisecret, apipwd);
  // Both exchanges refuse a request whose time stamp is off their clock by a
  // few seconds: requests are signed with the exchange's time.
  myexchange_->set_adjust_for_time_difference(true);
  // The orders' windows are on the exchange's clock, as last measured (kept
  // by the client against the monotonic clock).
  journal_.set_exchange_offset([this]() -> std::optional<double> {
    const std::optional<std::int64_t> offset = myexchange_->time_offset_ms();
    if (!offset) return std::nullopt;
    // Milliseconds to the journal's seconds: an offset of 1500 becomes 1.5.
    return static_cast<double>(*offset) / 1000.0;
  });
  print(pyfmt("- adding exchange '{0:s}' for market '{1:s}'...", exchg_name_, exchg_market_));
  myexchange_->set_enable_rate_limit(true);
  cc_key_.clear();
}

// Defined here, where venue.h is included, because the header only declares Venue and unique_ptr
// needs the complete type to delete it.
QZExchange::~QZExchange() = default;

std::unique_ptr<ExchangeClient> QZExchange::getexchange(const std::string& exchg, const std::string& apikey,
                                                        const std::string& secret,
                                                        const std::string& apipwd) {
  ExchangeCredentials credentials{apikey, secret, ""};
  // Decided by exchg_name_, not by `exchg`, so the constructor sets that member before it calls
  // this.
  if (to_lower(exchg_name_) == "kucoin") credentials.password = apipwd;
  if (factory_) return factory_(exchg, credentials, client_settings_);
  return make_exchange_client(exchg, credentials, client_settings_);
}

std::optional<std::string> QZExchange::clock_warning() {
  const std::optional<std::int64_t> offset = myexchange_->time_offset_ms();
  if (!offset || std::llabs(*offset) <= 1000) {
    warned_offset_ms_.reset();
    return std::nullopt;
  }
  // Compared with the offset last warned of, not the last one measured, so a slow drift adds up.
  // After a warning at 1500 ms, 2400 stays silent (900 apart) and 2600 warns again (1100 apart).
  if (warned_offset_ms_ && std::llabs(*offset - *warned_offset_ms_) <= 1000) return std::nullopt;
  warned_offset_ms_ = offset;
  const double seconds = static_cast<double>(std::llabs(*offset)) / 1000.0;
  return pyfmt(
      "clock off by {0:.1f} s: this computer's clock is {0:.1f} s {1:s} the clock of {2:s}.\n"
      "Requests are signed with the exchange's time; set this computer's clock (NTP).",
      seconds, *offset < 0 ? "ahead of" : "behind", exchg_name_);
}

std::optional<std::int64_t> QZExchange::clock_offset_ms() { return myexchange_->known_time_offset_ms(); }

void QZExchange::setdebug(const Value& debug) {
  // Zero first, so that a value to_int throws on leaves debugging off instead of at its earlier
  // level.
  dbg_module_ = 0;
  // Clamped while still 64 bits wide, so the cast to int cannot overflow: 5000 becomes 1000.
  dbg_module_ = static_cast<int>(std::clamp<std::int64_t>(debug.to_int("debug_qzexchange"), -1000, 1000));
}

const std::string& QZExchange::cfg(const std::string& key) const { return key_of(*config_, "exchange", key); }

Sleeper& QZExchange::sleeper() const {
  return client_settings_.sleeper ? *client_settings_.sleeper : default_sleeper();
}

bool QZExchange::pause(double seconds) {
  try {
    sleeper().sleep(seconds);
    return true;
  } catch (...) {
    // The sleeper's exception is swallowed only when the stop check confirms a stop; with no check
    // set, it goes on to the caller.
    if (stopped()) return false;
    throw;
  }
}

std::optional<double> QZExchange::stoploss_rate_wait(double asked) {
  // A wait of nothing still costs the request: counted as a second, so that
  // an exchange that asks for none cannot hold the run for good.
  const double counted = std::max(asked, 1.0);
  // Waits of 120, 120 and 60 s use up the budget of 300 exactly; a further wait of 0 counts as 1,
  // makes 301 and is refused. A refused wait adds nothing to the sum.
  if (asked > kRateWaitInRun || stoploss_rate_waited_ + counted > kStopLossRateBudget) return std::nullopt;
  stoploss_rate_waited_ += counted;
  return asked;
}

const Clock& QZExchange::clock() const {
  return client_settings_.clock ? *client_settings_.clock : default_clock();
}

}  // namespace qz
