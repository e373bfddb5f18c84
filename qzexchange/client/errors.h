// The failures an exchange-API client reports. The exchange layer catches
// them where its operations say so; their messages never hold a key, a secret,
// a pass phrase or a signature.
//
//   try { client.create_order(...); }
//   catch (const qz::InsufficientFunds& e) { ... }
//   catch (const qz::ExchangeError& e) { ... }   // every other client failure
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace qz {

// Root of the client failures (an ordinary error: it derives from std::exception).
class ExchangeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // A short name of the kind, for the console and log lines ("InsufficientFunds").
  virtual const char* kind() const { return "ExchangeError"; }
};

// A class name and a base class cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define QZ_EXCHANGE_ERROR(Name, Base)                   \
  class Name : public Base {                            \
   public:                                              \
    using Base::Base;                                   \
    const char* kind() const override { return #Name; } \
  };
// NOLINTEND(bugprone-macro-parentheses)

// The account cannot pay for the order.
QZ_EXCHANGE_ERROR(InsufficientFunds, ExchangeError)
// The exchange knows no order with that id.
QZ_EXCHANGE_ERROR(OrderNotFound, ExchangeError)
// Key, secret, pass phrase or signature refused, or a private call without credentials.
QZ_EXCHANGE_ERROR(AuthenticationError, ExchangeError)
// A pair symbol that is not among the loaded markets, or that the exchange refuses.
QZ_EXCHANGE_ERROR(BadSymbol, ExchangeError)
// The order breaks a market rule (amount below the minimum, bad price), or
// the exchange refuses it, or its cancel, for the account or the market as
// they stand (trading disabled on the account, a market not trading).
QZ_EXCHANGE_ERROR(InvalidOrder, ExchangeError)
// The request was refused before it was carried out (a time stamp outside
// the exchange's window), or never sent (it could not be signed): nothing it
// asked for happened.
QZ_EXCHANGE_ERROR(RequestRefused, ExchangeError)
// The exchange already holds an order with the client order id sent (Binance's
// "Duplicate order sent."): whether the order sent now is that one, only a
// look-up can tell.
QZ_EXCHANGE_ERROR(DuplicateOrder, ExchangeError)
// The answer cannot be read: too big, too deep, not JSON, a field missing or of the wrong type.
QZ_EXCHANGE_ERROR(BadResponse, ExchangeError)
// No answer: no connection, a timeout, a TLS failure.
QZ_EXCHANGE_ERROR(NetworkError, ExchangeError)
// The exchange answered with a server error (5xx) or is under maintenance.
QZ_EXCHANGE_ERROR(ExchangeNotAvailable, NetworkError)
#undef QZ_EXCHANGE_ERROR

// An order refused because its market is not trading now (Binance -2010
// "Market is closed.", KuCoin 400600): a refused order, said as one, whose
// exchange's own words are kept.
class MarketClosed : public InvalidOrder {
 public:
  MarketClosed(const std::string& message, std::string words)
      : InvalidOrder(message), words_(std::move(words)) {}
  // The exchange's code and message ("-2010 Market is closed.").
  const std::string& words() const { return words_; }
  const char* kind() const override { return "MarketClosed"; }

 private:
  std::string words_;
};

// The exchange asked us to slow down (HTTP 429) or has banned the address for
// a while (418). Its own words, when its answer had them, tell which limit it
// was (Binance: "-1003 Too much request weight used; ..." for the requests'
// weight, "-1015 Too many new orders; ..." for the count of new orders).
class RateLimitExceeded : public NetworkError {
 public:
  explicit RateLimitExceeded(const std::string& message, std::string words = "")
      : NetworkError(message), words_(std::move(words)) {}
  const char* kind() const override { return "RateLimitExceeded"; }
  // The exchange's code and message ("-1015 Too many new orders."), or "".
  const std::string& words() const { return words_; }

 private:
  std::string words_;
};

// An order was sent but neither its answer nor a look-up by its client order id
// told whether the exchange took it. It may be live on the exchange.
class OrderStateUnknown : public NetworkError {
 public:
  OrderStateUnknown(const std::string& message, std::string client_order_id)
      : NetworkError(message), client_order_id_(std::move(client_order_id)) {}
  const char* kind() const override { return "OrderStateUnknown"; }
  const std::string& client_order_id() const { return client_order_id_; }

 private:
  std::string client_order_id_;
};

// A placement refused in words its own earlier copy can cause (the network
// carried it twice: "insufficient funds" after the first copy took them),
// and no look-up found such a copy: the exchange may hold the order all the
// same, and it is looked up until it turns up.
class RefusalInDoubt : public OrderStateUnknown {
 public:
  RefusalInDoubt(const std::string& message, std::string client_order_id, std::string refusal)
      : OrderStateUnknown(message, std::move(client_order_id)), refusal_(std::move(refusal)) {}
  const char* kind() const override { return "RefusalInDoubt"; }
  // The refusal in the exchange's words ("binance POST /api/v3/order: -2010
  // Account has insufficient balance for requested action."), as the client
  // read it.
  const std::string& refusal() const { return refusal_; }

 private:
  std::string refusal_;
};

}  // namespace qz
