// Where the executor's orders go: the exchange, or the paper book. The
// executor's pipeline (quote, size, dust, book walk, venue, result line) is
// the same for both; what the account holds, how an order is placed and what
// its result line says come from the venue.
#pragma once

#include <string>

#include "qzexchange/internal/execution_run.h"
#include "qzexchange/qzexchange.h"

namespace qz {

class QZExchange::Venue {
 public:
  virtual ~Venue() = default;
  // What the account holds, read into the run before the list's first
  // order (`run.balance_usdt` holds the caller's figure). False when it
  // could not be read: `run.balances_error` says why.
  virtual bool open_run(Run& run) = 0;
  // Before a stop-loss sale: the bot's own open orders of the coin are
  // taken back so that what they lock is sold too. False when the balances
  // could not be read again afterwards (`run.balances_error` says why).
  virtual bool free_for_stoploss(Run& run, const Order& o) = 0;
  // The coins of the order's pair the account can sell now.
  virtual double free_coins(const Run& run, const Order& o) const = 0;
  // True when a sale can sell no more than is free (the exchange refuses more).
  virtual bool sells_only_free() const = 0;
  // Places the order at `newprice`: `o.placement` says what was filled and
  // `o.orderprice` the mean price paid (0 when not told). False when it was
  // not sent (`o.refusal` says why, when a limit of the exchange refused it).
  virtual bool place(Run& run, Order& o, double newprice) = 0;
  // After the order: the holdings as they stand now, into the run and the
  // order's pair. False when they could not be read (`run.balances_error`).
  virtual bool after_order(Run& run, Order& o) = 0;
  // The order's result line.
  virtual std::string result_line(const Run& run, const Order& o) const = 0;
};

// The real account: balances read from the exchange, limit orders sent and
// read from the exchange's own record, the bot's open orders followed.
class QZExchange::ExchangeVenue final : public QZExchange::Venue {
 public:
  explicit ExchangeVenue(QZExchange& account) : account_(account) {}
  bool open_run(Run& run) override;
  bool free_for_stoploss(Run& run, const Order& o) override;
  double free_coins(const Run& run, const Order& o) const override;
  bool sells_only_free() const override { return true; }
  bool place(Run& run, Order& o, double newprice) override;
  bool after_order(Run& run, Order& o) override;
  std::string result_line(const Run& run, const Order& o) const override;

 private:
  QZExchange& account_;
};

// Paper trading: the pairs' amounts are the account, and an order that
// passes the book walk is written in the journal and booked at once at the
// walk's price, in full.
class QZExchange::PaperVenue final : public QZExchange::Venue {
 public:
  explicit PaperVenue(QZExchange& account) : account_(account) {}
  bool open_run(Run& run) override;
  bool free_for_stoploss(Run& /*run*/, const Order& /*o*/) override { return true; }
  double free_coins(const Run& run, const Order& o) const override;
  bool sells_only_free() const override { return false; }
  bool place(Run& run, Order& o, double newprice) override;
  bool after_order(Run& run, Order& o) override;
  std::string result_line(const Run& run, const Order& o) const override;

 private:
  QZExchange& account_;
};

}  // namespace qz
