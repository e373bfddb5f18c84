#include "qzexchange/client/rest_exchange.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>

#include "qzexchange/client/answer.h"
#include "qzexchange/client/decimal.h"
#include "qzexchange/order/order.h"
#include "qzhelper/clock.h"
#include "qzhelper/convert.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

using json = nlohmann::json;

// Exchange answers are small, and an exchange API never sends a redirect that
// a client should follow with its signed headers.
std::shared_ptr<HttpClient> default_transport() {
  HttpOptions options;
  options.total_timeout = std::chrono::milliseconds(30'000);
  options.max_redirects = 0;
  options.max_body_bytes = 16u << 20;
  return std::make_shared<CurlHttpClient>(options);
}

std::string encode_query(const Params& params) {
  std::string q;
  for (const auto& [k, v] : params) {
    if (!q.empty()) q += '&';
    q += url_encode(k) + "=" + url_encode(v);
  }
  return q;
}

// The exchange's own words in a refusal ({"code": ..., "msg": ...}, as both
// exchanges write them): "code msg", or "" when the body has none.
std::string refusal_words(const std::string& body) {
  json answer;
  try {
    answer = parse_answer(body, "refusal");
  } catch (const BadResponse&) {
    return "";
  }
  if (!answer.is_object() || !answer.contains("msg") || !answer["msg"].is_string()) return "";
  std::string code;
  if (const json& c = answer.value("code", json()); c.is_number_integer()) {
    code = std::to_string(c.get<std::int64_t>());
  } else if (c.is_string()) {
    code = strip_control(c.get<std::string>().substr(0, 20));
  }
  const std::string msg = strip_control(answer["msg"].get<std::string>().substr(0, 200));
  return code.empty() ? msg : code + " " + msg;
}

}  // namespace

std::optional<double> header_number(const HttpReply& reply, std::string_view name) {
  const std::string text = reply.header(name);
  if (text.empty() || text.size() > 12) return std::nullopt;
  try {
    const std::int64_t n = to_int(text);
    if (n >= 0) return static_cast<double>(n);
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::optional<double> http_date(std::string_view text) {
  // IMF-fixdate, the form HTTP gives dates in: "Wed, 21 Oct 2015 07:28:00 GMT".
  if (text.size() != 29 || text.substr(25) != " GMT") return std::nullopt;
  std::tm tm{};
  const std::string copy(text);
  const char* end = strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (end == nullptr || *end != '\0') return std::nullopt;
  const std::time_t t = timegm(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<double>(t);
}

std::optional<double> RestExchange::rate_limit_wait(const HttpReply& reply) const {
  if (reply.status != 429 && reply.status != 418) return std::nullopt;
  // A ban can last days; a stated end further out than that is not taken.
  constexpr double kLongestBan = 3 * 86400.0;
  // A stated end is a time on the exchange's clock (its message, its Date):
  // the wait is what lies between it and the exchange's now, however far
  // this computer's clock is off.
  const double now = clock_->now() + static_cast<double>(time_offset_ms().value_or(0)) / 1000.0;
  auto until = [&](double end) { return std::clamp(end - now, 0.0, kLongestBan); };
  if (std::optional<double> seconds = header_number(reply, "Retry-After"))
    return std::min(*seconds, kLongestBan);
  // Retry-After may also be an HTTP date.
  if (std::optional<double> date = http_date(reply.header("Retry-After"))) return until(*date);
  // Binance names a ban's end in its message: "IP banned until 1700000123456."
  constexpr std::string_view kBanned = "banned until ";
  if (reply.status == 418) {
    if (const std::size_t at = reply.body.find(kBanned);
        at != std::string::npos && reply.body.size() < 4096) {
      std::size_t end = at + kBanned.size();
      while (end < reply.body.size() && end - at - kBanned.size() < 16 &&
             std::isdigit(static_cast<unsigned char>(reply.body[end])))
        ++end;
      if (end > at + kBanned.size()) {
        const double ms = std::stod(reply.body.substr(at + kBanned.size(), end - at - kBanned.size()));
        return until(ms / 1000.0);
      }
    }
  }
  return reply.status == 429 ? 10.0 : 120.0;
}

RestExchange::RestExchange(ExchangeCredentials credentials, const ExchangeClientSettings& settings,
                           const std::string& default_base_url, RestLimits limits)
    : credentials_(std::move(credentials)),
      base_url_(settings.base_url.empty() ? default_base_url : settings.base_url),
      transport_(settings.transport ? settings.transport : default_transport()),
      clock_(settings.clock ? settings.clock : &default_clock()),
      sleeper_(settings.sleeper ? settings.sleeper : &default_sleeper()),
      limiter_(1.0, 1.0),
      limits_(limits) {
  if (limits_.published == nullptr || limits_.published->limits.empty())
    throw std::invalid_argument("an exchange client needs the exchange's published limits");
  for (const PublishedLimit& l : limits_.published->limits)
    published_.emplace_back(l.capacity, l.window_seconds);
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
  const std::string lower = to_lower(base_url_);
  if (!(starts_with(lower, "https://") || starts_with(lower, "http://")) ||
      base_url_.find_first_of("?# \t\r\n") != std::string::npos) {
    throw std::invalid_argument("exchange address '" + strip_control(base_url_) +
                                "' is not an http:// or https:// address without a query");
  }
  if (is_cleartext_remote(base_url_)) {
    throw std::invalid_argument(
        "exchange address '" + strip_control(redact_url(base_url_)) +
        "' is http:// to a host that is not this machine: the API key would travel in clear");
  }
}

json RestExchange::send(const RestCall& call) {
  const std::string what = id() + " " + call.method + " " + call.path;
  const std::string query = encode_query(call.query);
  int clock_retries = 0;
  for (int attempt = 0;; ++attempt) {
    // The block's end is kept on the monotonic clock; shown on the wall clock.
    const double now = clock_->monotonic();
    if (limiter_.blocked_until() > now && limiter_.blocked_until() - now > limits_.max_backoff_wait) {
      throw RateLimitExceeded(what + ": the exchange asked to wait until " +
                              std::to_string(static_cast<std::int64_t>(*rate_wait_until())) +
                              " (epoch seconds)");
    }
    if (enable_rate_limit_ || limiter_.blocked_until() > now) {
      limiter_.acquire(0.0, *clock_, *sleeper_);
      if (enable_rate_limit_) keep_published_limits(call);
    }
    // Signed after the wait, so that the time stamp is fresh.
    const HttpRequest request = build_request(call, query);
    HttpReply reply;
    try {
      last_round_trip_ = {local_ms(), 0};
      reply = transport_->send(request);
      last_round_trip_.second = local_ms();
    } catch (const HttpError& e) {
      throw NetworkError(what + ": " + strip_control(e.what()));
    }
    if (enable_rate_limit_) take_counts(call, reply);

    if (const std::optional<double> wait = rate_limit_wait(reply)) {
      limiter_.block_until(clock_->monotonic() + *wait);
      const std::string seconds =
          *wait == std::floor(*wait) ? std::to_string(static_cast<std::int64_t>(*wait)) : pyfmt("{}", *wait);
      logger("exchangeclient")
          ->warn("{}: HTTP {}, the exchange asks to wait {} s", what, reply.status, seconds);
      // Only reads are repeated: a refused order is reported, not re-sent.
      if (call.method == "GET" && attempt < limits_.max_retries && *wait <= limits_.max_backoff_wait)
        continue;
      const std::string words = refusal_words(reply.body);
      throw RateLimitExceeded(what + ": HTTP " + std::to_string(reply.status) + ", retry after " + seconds +
                                  " s" + (words.empty() ? "" : ": " + words),
                              words);
    }

    json answer;
    bool parsed = true;
    try {
      answer = parse_answer(reply.body, what);
    } catch (const BadResponse&) {
      parsed = false;
      if (reply.status >= 200 && reply.status < 300) throw;
    }
    // A request refused for its time stamp was not carried out (an order was
    // not taken): measure the exchange's clock anew and send it again, with
    // the same client order id, up to kTimestampResends times (a clock that
    // drifts or jumps, a request that came late once). When its clock cannot
    // be read, or the refusals go on, the refusal is what is reported.
    if (call.is_private && adjust_time_ && clock_retries < kTimestampResends &&
        timestamp_refused(reply.status, parsed ? answer : json())) {
      ++clock_retries;
      logger("exchangeclient")
          ->warn("{}: the exchange refused the time stamp; measuring its clock again", what);
      if (measure_time_offset()) continue;
    }
    check_answer(call, reply.status, parsed ? answer : json());
    // Only the exchange's own answer tells of an order: a page that is not
    // its JSON (a proxy's or a gateway's) is no word about it.
    if (reply.status == 404 && call.names_an_order && parsed)
      throw OrderNotFound(what + ": HTTP 404, no such order");
    if (reply.status >= 500) throw ExchangeNotAvailable(what + ": HTTP " + std::to_string(reply.status));
    // A 403 page that is not the exchange's answer is its firewall's
    // refusal (Binance documents 403 for its web application firewall): the
    // request was not carried out, and the key is not at fault.
    if (reply.status == 403 && !parsed)
      throw RequestRefused(what + ": HTTP 403, the exchange's firewall refused the request");
    if (reply.status == 401 || reply.status == 403) {
      throw AuthenticationError(what + ": HTTP " + std::to_string(reply.status));
    }
    if (reply.status < 200 || reply.status >= 300) {
      throw ExchangeError(what + ": HTTP " + std::to_string(reply.status));
    }
    return answer;
  }
}

std::vector<std::pair<std::size_t, double>> RestExchange::charged_limits(const RestCall& call) const {
  const LimitTable& table = *limits_.published;
  LimitCharges charges = table.charges(call.method, call.path, call.query);
  if (charges.empty()) charges.emplace_back(table.limits.front().name, call.weight);
  std::vector<std::pair<std::size_t, double>> counted;
  for (const auto& charge : charges) {
    const auto it = std::find_if(table.limits.begin(), table.limits.end(),
                                 [&](const PublishedLimit& l) { return l.name == charge.first; });
    if (it == table.limits.end())
      throw std::logic_error(id() + ": no published limit '" + charge.first + "'");
    counted.emplace_back(static_cast<std::size_t>(it - table.limits.begin()), charge.second);
  }
  return counted;
}

void RestExchange::keep_published_limits(const RestCall& call) {
  const std::vector<std::pair<std::size_t, double>> counted = charged_limits(call);
  // Every limit must hold the request at the same moment: wait for the
  // latest, then look again (nothing is booked while waiting). The windows
  // are counted on the monotonic clock.
  double now = clock_->monotonic();
  for (;;) {
    double at = now;
    for (const auto& [i, amount] : counted) at = std::max(at, published_[i].fits_at(amount, now));
    if (at <= now) break;
    sleeper_->sleep(at - now);
    now = std::max(clock_->monotonic(), at);
  }
  for (const auto& [i, amount] : counted) published_[i].book(amount, now);
}

void RestExchange::take_counts(const RestCall& call, const HttpReply& reply) {
  const std::vector<PublishedLimit>& limits = limits_.published->limits;
  const double now = clock_->monotonic();
  for (std::size_t i = 0; i < limits.size(); ++i) {
    if (limits[i].used_header.empty()) continue;
    if (const std::optional<double> used = header_number(reply, limits[i].used_header))
      published_[i].raise_to(*used, now);
  }
  // What is left of a window the request counted against, told with when
  // that window ends; either missing, nothing is known.
  for (const auto& [i, amount] : charged_limits(call)) {
    if (limits[i].left_header.empty()) continue;
    const std::optional<double> left = header_number(reply, limits[i].left_header);
    const std::optional<double> reset_ms = header_number(reply, limits[i].reset_header);
    if (left && reset_ms) published_[i].hold_to(*left, now + *reset_ms / 1000.0, now);
  }
}

std::int64_t RestExchange::local_ms() const {
  return static_cast<std::int64_t>(std::floor(clock_->now() * 1000.0));
}

std::optional<double> RestExchange::rate_wait_until() const {
  if (limiter_.blocked_until() > clock_->monotonic()) return wall_time_of(*clock_, limiter_.blocked_until());
  return std::nullopt;
}

bool RestExchange::measure_time_offset() {
  try {
    const std::int64_t server = fetch_server_time_ms();
    // The exchange read its clock somewhere during the round trip of the
    // request that answered: its middle (a wait for the request rate before
    // it, or a refused try, is no part of it).
    const std::int64_t wall_offset = server - (last_round_trip_.first + last_round_trip_.second) / 2;
    // Kept against the monotonic clock: a later step of the wall clock
    // changes the offset to the wall clock by as much (time_offset_ms).
    exchange_minus_monotonic_ms_ = wall_offset - monotonic_minus_wall_ms();
    time_offset_at_ = clock_->monotonic();
    return true;
  } catch (const ExchangeError& e) {
    logger("exchangeclient")
        ->warn("{}: the exchange's time could not be read: {}", id(), strip_control(e.what()));
    return false;
  }
}

std::int64_t RestExchange::monotonic_minus_wall_ms() const {
  return std::llround((clock_->monotonic() - clock_->now()) * 1000.0);
}

std::optional<std::int64_t> RestExchange::time_offset_ms() const {
  if (!exchange_minus_monotonic_ms_) return std::nullopt;
  return *exchange_minus_monotonic_ms_ + monotonic_minus_wall_ms();
}

std::optional<std::int64_t> RestExchange::known_time_offset_ms() {
  if (adjust_time_ && !exchange_minus_monotonic_ms_) measure_time_offset();
  return time_offset_ms();
}

std::optional<std::int64_t> RestExchange::recent_time_offset_ms(double max_age) {
  if (adjust_time_ && (!exchange_minus_monotonic_ms_ || clock_->monotonic() - time_offset_at_ > max_age))
    measure_time_offset();
  return time_offset_ms();
}

std::int64_t RestExchange::now_ms() {
  if (!adjust_time_) return local_ms();
  // An hourly refresh that fails keeps the offset it had; without any, no
  // request can be signed, and this one is not sent (so an order surely was
  // not taken: a refusal, not a lost answer).
  if (!exchange_minus_monotonic_ms_ || clock_->monotonic() - time_offset_at_ >= kTimeOffsetLifetime) {
    if (!measure_time_offset() && !exchange_minus_monotonic_ms_) {
      throw RequestRefused(id() +
                           ": the exchange's time could not be read to sign the request; it was not sent");
    }
  }
  return local_ms() + *time_offset_ms();
}

void RestExchange::require_credentials() const {
  if (credentials_.apiKey.empty() || credentials_.secret.empty()) {
    throw AuthenticationError(id() + ": this call needs an API key and secret");
  }
}

const Market& RestExchange::market(const std::string& symbol) {
  if (markets_.empty()) load_markets();
  auto it = markets_.find(symbol);
  if (it == markets_.end())
    throw BadSymbol(id() + " has no market '" + strip_control(symbol.substr(0, 40)) + "'");
  return it->second;
}

std::string RestExchange::symbol_of(const std::string& exchange_id) const {
  auto it = symbols_by_id_.find(exchange_id);
  return it == symbols_by_id_.end() ? "" : it->second;
}

void RestExchange::set_markets(Markets m) {
  markets_ = std::move(m);
  symbols_by_id_.clear();
  for (const auto& [symbol, market] : markets_) symbols_by_id_[market.id] = symbol;
}

std::string RestExchange::amount_text(const Market& m, double amount) const {
  if (!std::isfinite(amount) || amount <= 0.0) {
    throw InvalidOrder(id() + " " + m.symbol + ": order amount " + std::to_string(amount) +
                       " is not positive");
  }
  std::string text;
  try {
    text = amount_on_step(amount, m.amount_step);
  } catch (const std::invalid_argument& e) {
    throw InvalidOrder(id() + " " + m.symbol + ": amount: " + e.what());
  }
  if (compare_decimal(text, "0") <= 0) {
    throw InvalidOrder(id() + " " + m.symbol + ": order amount " + decimal_text(amount) +
                       " is below the lot step " + m.amount_step);
  }
  if (!m.min_amount.empty() && compare_decimal(text, m.min_amount) < 0) {
    throw InvalidOrder(id() + " " + m.symbol + ": order amount " + text + " is below the minimum " +
                       m.min_amount);
  }
  return text;
}

std::string RestExchange::price_text(const Market& m, double price) const {
  if (!std::isfinite(price) || price <= 0.0) {
    throw InvalidOrder(id() + " " + m.symbol + ": order price " + std::to_string(price) + " is not positive");
  }
  std::string text;
  try {
    text = price_on_tick(price, m.price_tick);
  } catch (const std::invalid_argument& e) {
    throw InvalidOrder(id() + " " + m.symbol + ": price: " + e.what());
  }
  if (compare_decimal(text, "0") <= 0) {
    throw InvalidOrder(id() + " " + m.symbol + ": order price " + decimal_text(price) +
                       " is below the price tick " + m.price_tick);
  }
  return text;
}

std::string new_client_order_id() {
  unsigned char bytes[15];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw ExchangeError("no random bytes for a client order id");
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = kClientIdPrefix;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 0x0f];
  }
  return out;
}

std::string RestExchange::client_id_or_new(const std::string& given) {
  if (given.empty()) return new_client_order_id();
  const bool fits = given.size() <= 32 && std::all_of(given.begin(), given.end(), [](char c) {
                      return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
                    });
  if (!fits)
    throw InvalidOrder("client order id '" + strip_control(given) + "' is not one the exchange takes");
  return given;
}

std::string iso8601(std::int64_t ms) {
  const std::time_t s = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  const auto frac = static_cast<int>(ms - static_cast<std::int64_t>(s) * 1000);
  std::tm tm{};
  if (gmtime_r(&s, &tm) == nullptr) return "";
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  return buf;
}

}  // namespace qz
