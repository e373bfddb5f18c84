// Any text as a Binance answer: it is parsed with the bounds and read by every
// answer reader. Each must end in a value or an ExchangeError, never a crash,
// a hang or another kind of error; the order records read as the account
// reads them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qzexchange/client/answer.h"
#include "qzexchange/client/binance_answers.h"
#include "qzexchange/client/errors.h"
#include "qzexchange/order/record_facts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::json answer;
  try {
    answer = qz::parse_answer(text, "fuzz");
  } catch (const qz::ExchangeError&) {
    return 0;
  }
  const qz::binance::SymbolLookup lookup = [](const std::string& id) {
    return id.size() > 3 ? id : std::string();
  };
  auto attempt = [](auto&& fn) {
    try {
      fn();
    } catch (const qz::ExchangeError&) {
    }
  };
  attempt([&] { qz::binance::parse_markets(answer); });
  attempt([&] { qz::binance::parse_book_tickers(answer, lookup); });
  attempt([&] { qz::binance::parse_book_ticker(answer, "ETH/BTC"); });
  attempt([&] { qz::binance::parse_account(answer); });
  attempt([&] { qz::binance::parse_klines(answer); });
  attempt([&] { qz::binance::parse_depth(answer, 50); });
  // The account reads a record through record_facts, which never throws.
  attempt([&] { qz::record_facts(qz::binance::parse_order(answer, lookup)); });
  qz::record_facts(answer);
  attempt([&] { qz::binance::check_error(400, answer, "fuzz"); });
  attempt([&] { qz::binance::check_error(503, answer, "fuzz"); });
  return 0;
}
