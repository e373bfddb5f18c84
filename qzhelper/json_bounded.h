// Parsing JSON from outside (service answers, settings files) within bounds on
// size and nesting depth, far beyond any real document, so that a hostile or
// broken text cannot exhaust memory or the stack (of the parser, or later of
// anything that walks or prints the result recursively).
//
//   nlohmann::ordered_json j = qz::parse_json_bounded(body, "the price service's answer");
//   qz::JsonLimits tight;  tight.max_depth = 8;
//   qz::parse_json_bounded(text, "settings file 'x.json'", tight);
//   nlohmann::json u = qz::parse_json_bounded<nlohmann::json>(body, "...");  // keys sorted
//
// Throws qz::InputError: "<what> holds no valid JSON document: parse error at
// line 1, column 5: ...", "<what> is nested deeper than 64 levels",
// "<what> is larger than the limit of 67108864 bytes". The message never
// quotes the text.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qzhelper/input_error.h"

namespace qz {

struct JsonLimits {
  std::size_t max_bytes = std::size_t{64} * 1024 * 1024;
  // Containers inside containers: "[[1]]" has depth 2.
  int max_depth = 64;
};

// Json is nlohmann::ordered_json (keys in file order) or nlohmann::json.
template <class Json = nlohmann::ordered_json>
Json parse_json_bounded(std::string_view text, std::string_view what, const JsonLimits& limits = {});

extern template nlohmann::ordered_json parse_json_bounded(std::string_view, std::string_view,
                                                          const JsonLimits&);
extern template nlohmann::json parse_json_bounded(std::string_view, std::string_view, const JsonLimits&);

}  // namespace qz
