// An order's side, typed: its text ("buy", "sell") is read once where an
// order enters (a strategy's order through TradeOrder::side, a chat command,
// a stored order) and written only into messages, files and requests.
//
//   qz::side_text(qz::Side::sell);  // "sell"
//   qz::side_of("buy");             // Side::buy; side_of("BUY") is none
#pragma once

#include <optional>
#include <string>

namespace qz {

enum class Side { buy, sell };

// "buy" / "sell"
inline const char* side_text(Side side) { return side == Side::buy ? "buy" : "sell"; }

// "buy" -> buy, "sell" -> sell, anything else none.
inline std::optional<Side> side_of(const std::string& text) {
  if (text == "buy") return Side::buy;
  if (text == "sell") return Side::sell;
  return std::nullopt;
}

}  // namespace qz
