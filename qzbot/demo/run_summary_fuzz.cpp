// The paper demo's summary on any equity file and logged lines: the input up
// to its first NUL is the run's part of the equity file, the rest the
// messages the run logged, a line each; BTC's price comes from the row's time. Never throws, says at most six
// lines, and no line holds a control character.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "qzbot/demo/run_summary.h"
#include "qzhelper/strings.h"
#include "testsupport/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qz::testing::quiet_stdout();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  const std::string equity = input.substr(0, cut);
  const std::string log = cut == std::string::npos ? std::string() : input.substr(cut + 1);
  const qz::demo::RunFiles files{"equity.csv", "qzbot.log", "candles.db"};
  const auto price_at = [](double time) -> std::optional<double> {
    const double price = std::fmod(std::fabs(time), 1000.0);
    if (price < 1.0) return std::nullopt;
    return price;
  };
  qz::demo::TradeCount trades;
  for (const std::string& line : qz::split(log, "\n")) trades.count(qz::LogLevel::info, line);
  const auto lines = qz::demo::summarize(equity, trades, price_at, files);
  qz::testing::fuzz_check(!lines.empty() && lines.size() <= 6, "not one to six lines");
  for (const std::string& line : lines)
    for (const char c : line)
      qz::testing::fuzz_check(static_cast<unsigned char>(c) >= 0x20, "a control character");
  return 0;
}
