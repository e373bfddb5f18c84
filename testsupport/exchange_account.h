// A QZExchange account on a simulated Binance (or KuCoin), for the tests of
// the exchange layer and of the bot: simulated clock, recording sleeper, a
// configuration with the exchange's address, ETH/BTC and BTC/USDT markets with
// books, and pairs.
//
//   qz::testing::ExchangeAccount acc;                 // paper mode
//   qz::testing::ExchangeAccount real(/*real=*/true);
//   qz::testing::ExchangeAccount ku(true, 1.0, qz::testing::Venue::kucoin);
//   qz::QZExchange& ex = real.account();              // built on first use
//   real.fake.set_balance("USDT", 1000);  real.pairs.at("ETH/BTC").setamount(2);
#pragma once

#include <memory>

#include "qzexchange/qzexchange.h"
#include "qzsim/exchange.h"
#include "testsupport/fakes.h"

namespace qz::testing {

enum class Venue { binance, kucoin };

// The configuration of an account on a simulated Binance at `url` with its
// default key and secret.
inline IniConfig fake_binance_config(const std::string& url, bool real = false) {
  IniConfig config;
  config["common"]["trademode"] = real ? "real" : "paper";
  IniSection& e = config["exchange"];
  e["exchange"] = "binance";
  e["market"] = "BTC";
  e["apikey"] = "test-key";
  e["apisecret"] = "test-secret";
  e["apiurl"] = url;
  e["cryptocompare"] = "0";
  e["maxspread"] = "0.02";
  e["waittime"] = "10";
  return config;
}

class ExchangeAccount {
 public:
  explicit ExchangeAccount(bool real = false, double dustlevel = 1.0, Venue venue = Venue::binance)
      : venue_(venue),
        fake_(make_fake(venue, clock)),
        fake(*fake_),
        config(fake_binance_config(fake.base_url(), real)),
        dustlevel_(dustlevel) {
    if (venue == Venue::kucoin) {
      config["exchange"]["exchange"] = "kucoin";
      config["exchange"]["apipassphrase"] = "test-pass";
    }
    fake.add_market({"ETH", "BTC", "0.000001", "0.001", "0.001"});
    fake.add_market({"BTC", "USDT", "0.01", "0.00001", "0.00001"});
    fake.set_book("BTC/USDT", {{30000.0, 2.0}, {30010.0, 5.0}}, {{29990.0, 2.0}, {29980.0, 5.0}});
    fake.set_book("ETH/BTC", {{0.031, 2.0}, {0.032, 5.0}}, {{0.030, 3.0}, {0.029, 1.0}});
    pairs.insert({"BTC/USDT", QZPair("BTC/USDT", 10)});
    pairs.insert({"ETH/BTC", QZPair("ETH/BTC", 10)});
  }

  QZExchange& account() {
    if (!account_) {
      account_ = std::make_unique<QZExchange>(config, dustlevel_,
                                              ExchangeClientSettings{"", nullptr, &clock, &sleeper});
      account_->getmarkets();
    }
    return *account_;
  }

  // The bot restarted: a new account on the same exchange, built as at the
  // start (its followed orders are whatever the test hands it back).
  QZExchange& restarted() {
    account_.reset();
    return account();
  }

  // The path of the simulated exchange's order calls, where a test plays faults.
  std::string order_path() const { return venue_ == Venue::kucoin ? "/api/v1/orders" : "/api/v3/order"; }

  sim::ManualClock clock{1'700'000'000.0};
  RecordingSleeper sleeper{&clock};

 private:
  Venue venue_;
  std::unique_ptr<sim::Exchange> fake_;  // before `fake`, which refers to it

 public:
  sim::Exchange& fake;
  IniConfig config;
  ExchangePairs pairs;

 private:
  static std::unique_ptr<sim::Exchange> make_fake(Venue venue, const sim::ManualClock& clock) {
    if (venue == Venue::kucoin) return std::make_unique<sim::Kucoin>(clock);
    return std::make_unique<sim::Binance>(clock);
  }

  double dustlevel_;
  std::unique_ptr<QZExchange> account_;
};

}  // namespace qz::testing
