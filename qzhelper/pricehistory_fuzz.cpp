// The price service's answer on any body: parsed within bounds, its candles
// read or refused with PriceHistoryError, and its log text built, all in
// bounded time, memory and stack.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qzhelper/internal/pricehistory_answer.h"
#include "qzhelper/json_bounded.h"
#include "qzhelper/pricehistory.h"
#include "testsupport/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  nlohmann::json answer;
  try {
    answer = qz::parse_json_bounded<nlohmann::json>(body, "the price service's answer");
  } catch (const qz::InputError&) {
    return 0;
  }
  (void)answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (!answer.is_object()) return 0;
  try {
    for (const qz::CandleRow& row : qz::internal::convert_candles(answer))
      qz::testing::fuzz_check(row.time >= 0, "a candle before 1970");
  } catch (const qz::PriceHistoryError&) {
  }
  return 0;
}
