#include "qzexchange/client/exchange_client.h"

#include <exception>
#include <optional>
#include <stdexcept>

#include "qzexchange/client/internal/adapters.h"
#include "qzexchange/internal/failure.h"
#include "qzexchange/internal/order_record.h"
#include "qzhelper/strings.h"

namespace qz {

const std::vector<std::string>& supported_exchanges() {
  static const std::vector<std::string> ids = {"binance", "kucoin"};
  return ids;
}

PlacementOutcome ExchangeClient::place(const std::string& symbol, const std::string& type, Side side,
                                       double amount, double price, const std::string& client_order_id) {
  using Kind = PlacementOutcome::Kind;
  PlacementOutcome out;
  auto failed = [&out](Kind kind) {
    const internal::Failure f = internal::current_failure();
    out.kind = kind;
    out.failure_kind = f.kind;
    out.failure_message = f.message;
    out.error = std::current_exception();
  };
  try {
    out.record = create_order(symbol, type, side, amount, price, client_order_id);
    out.kind = Kind::taken;
  } catch (const RateLimitExceeded& e) {
    // Refused before it was looked at: nothing was placed.
    failed(Kind::rate_refused);
    out.words = e.words();
  } catch (const InsufficientFunds&) {
    failed(Kind::funds_refused);
  } catch (const DuplicateOrder&) {
    failed(Kind::repeated_id);
  } catch (const MarketClosed& e) {
    failed(Kind::market_closed);
    out.words = e.words();
  } catch (const InvalidOrder&) {
    failed(Kind::refused);
  } catch (const BadSymbol&) {
    failed(Kind::refused);
  } catch (const AuthenticationError&) {
    failed(Kind::refused);
  } catch (const RequestRefused&) {
    failed(Kind::refused);
  } catch (...) {
    // What does not say the order is not there leaves its fate open.
    failed(Kind::unknown);
  }
  return out;
}

std::optional<OrderRecord> ExchangeClient::find_in_order_history(
    const std::string& symbol, std::int64_t since_ms, const std::function<bool(const OrderRecord&)>& wanted) {
  for (OrderRecord& r : fetch_order_history(symbol, since_ms)) {
    if (wanted(r)) return std::move(r);
  }
  return std::nullopt;
}

std::optional<OrderRecord> ExchangeClient::find_placed_in_history(const std::string& symbol,
                                                                  std::int64_t since_ms,
                                                                  const std::string& id,
                                                                  const std::string& client_order_id) {
  if (id.empty() && client_order_id.empty()) return std::nullopt;
  return find_in_order_history(symbol, since_ms, [&](const OrderRecord& record) {
    if (!record.is_object()) return false;
    if (!id.empty()) return record.contains("id") && internal::order_id_of(record["id"]) == id;
    const OrderRecord cid = record.value("clientOrderId", OrderRecord());
    return cid.is_string() && cid == client_order_id;
  });
}

std::unique_ptr<ExchangeClient> make_exchange_client(const std::string& id,
                                                     const ExchangeCredentials& credentials,
                                                     const ExchangeClientSettings& settings) {
  if (id == "binance") return internal::make_binance_client(credentials, settings);
  if (id == "kucoin") return internal::make_kucoin_client(credentials, settings);
  throw std::invalid_argument("no exchange client for '" + strip_control(id) + "'");
}

}  // namespace qz
