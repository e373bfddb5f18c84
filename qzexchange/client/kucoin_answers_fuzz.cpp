// Any text as a KuCoin answer: it is parsed with the bounds and read by every
// answer reader. Each must end in a value or an ExchangeError, never a crash,
// a hang or another kind of error; the order records read as the account
// reads them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qzexchange/client/answer.h"
#include "qzexchange/client/errors.h"
#include "qzexchange/client/kucoin_answers.h"
#include "qzexchange/order/record_facts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::json answer;
  try {
    answer = qz::parse_answer(text, "fuzz");
  } catch (const qz::ExchangeError&) {
    return 0;
  }
  const qz::kucoin::SymbolLookup lookup = [](const std::string& id) {
    return id.size() > 3 ? id : std::string();
  };
  auto attempt = [](auto&& fn) {
    try {
      fn();
    } catch (const qz::ExchangeError&) {
    }
  };
  attempt([&] {
    const nlohmann::json& d = qz::kucoin::data_of(answer, "fuzz");
    attempt([&] { qz::kucoin::parse_markets(d); });
    attempt([&] { qz::kucoin::parse_all_tickers(d, lookup); });
    attempt([&] { qz::kucoin::parse_level1(d, "ETH/BTC"); });
    attempt([&] { qz::kucoin::parse_accounts(d); });
    attempt([&] { qz::kucoin::parse_candles(d); });
    attempt([&] { qz::kucoin::parse_level2(d, 50); });
    // The account reads a record through record_facts, which never throws.
    attempt([&] { qz::record_facts(qz::kucoin::parse_order(d, lookup)); });
    attempt([&] { qz::kucoin::parse_order_page(d, lookup); });
  });
  attempt([&] { qz::kucoin::check_error(200, answer, "fuzz"); });
  qz::kucoin::refuses_for_rate(answer);
  return 0;
}
