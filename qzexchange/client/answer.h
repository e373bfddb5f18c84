// Reading an exchange's JSON answers safely: the text is bounded in size and
// nesting before it is parsed, and every field is looked up with a check of its
// presence and type. A missing field, a wrong type or a number that is none is
// a BadResponse naming the call and the field, never a crash or a 0 taken as a price.
//
//   nlohmann::json a = qz::parse_answer(body, "binance /api/v3/depth");
//   double p = qz::number_at(qz::field(a, "bidPrice", what), what + " bidPrice");
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qz {

inline constexpr std::size_t kMaxAnswerBytes = 16u << 20;
inline constexpr int kMaxAnswerDepth = 64;

// Throws BadResponse when `body` is larger than kMaxAnswerBytes, nests deeper
// than kMaxAnswerDepth or is no JSON text (qzhelper's bounded parser).
nlohmann::json parse_answer(std::string_view body, std::string_view what);

// The member `key` of the object `obj`; BadResponse when `obj` is no object or lacks it.
const nlohmann::json& field(const nlohmann::json& obj, std::string_view key, std::string_view what);
// `v` as an array / object; BadResponse otherwise.
const nlohmann::json& array_at(const nlohmann::json& v, std::string_view what);
// A number, or a text holding a decimal number ("0.031", "1e-5"); finite only.
double number_at(const nlohmann::json& v, std::string_view what);
// A whole number, or a text of digits with an optional sign.
std::int64_t integer_at(const nlohmann::json& v, std::string_view what);
// An order book side: a list of [price, amount] pairs (numbers or numeric
// texts), at most `depth` of them.
std::vector<std::array<double, 2>> book_levels(const nlohmann::json& side, int depth,
                                               const std::string& what);
// A text; BadResponse otherwise.
std::string text_at(const nlohmann::json& v, std::string_view what);

}  // namespace qz
