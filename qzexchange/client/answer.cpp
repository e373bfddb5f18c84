#include "qzexchange/client/answer.h"

#include <cmath>
#include <cstdlib>

#include "qzexchange/client/errors.h"
#include "qzhelper/convert.h"
#include "qzhelper/json_bounded.h"
#include "qzhelper/strings.h"

namespace qz {

using json = nlohmann::json;

json parse_answer(std::string_view body, std::string_view what) {
  JsonLimits limits;
  limits.max_bytes = kMaxAnswerBytes;
  limits.max_depth = kMaxAnswerDepth;
  try {
    return parse_json_bounded<json>(body, what, limits);
  } catch (const InputError& e) {
    throw BadResponse(e.what());
  }
}

const json& field(const json& obj, std::string_view key, std::string_view what) {
  if (!obj.is_object())
    throw BadResponse(std::string(what) + ": expected an object holding '" + std::string(key) + "'");
  auto it = obj.find(key);
  if (it == obj.end()) throw BadResponse(std::string(what) + ": field '" + std::string(key) + "' missing");
  return *it;
}

const json& array_at(const json& v, std::string_view what) {
  if (!v.is_array()) throw BadResponse(std::string(what) + ": expected a list");
  return v;
}

double number_at(const json& v, std::string_view what) {
  double d = 0.0;
  if (v.is_number()) {
    d = v.get<double>();
  } else if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s.size() > 64) throw BadResponse(std::string(what) + ": number text too long");
    try {
      d = to_float(s);
    } catch (const ConversionError&) {
      throw BadResponse(std::string(what) + ": '" + strip_control(s) + "' is no number");
    }
  } else {
    throw BadResponse(std::string(what) + ": expected a number");
  }
  if (!std::isfinite(d)) throw BadResponse(std::string(what) + ": number is not finite");
  return d;
}

std::int64_t integer_at(const json& v, std::string_view what) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s.size() <= 20) {
      try {
        return to_int(s);
      } catch (const std::exception&) {
      }
    }
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && std::fabs(d) < 9e15 && d == std::floor(d)) return static_cast<std::int64_t>(d);
  }
  throw BadResponse(std::string(what) + ": expected a whole number");
}

std::vector<std::array<double, 2>> book_levels(const json& side, int depth, const std::string& what) {
  std::vector<std::array<double, 2>> out;
  for (const json& level : array_at(side, what)) {
    if (static_cast<int>(out.size()) >= depth) break;
    if (!level.is_array() || level.size() < 2)
      throw BadResponse(what + ": a level is no [price, amount] pair");
    out.push_back({number_at(level[0], what + " price"), number_at(level[1], what + " amount")});
  }
  return out;
}

std::string text_at(const json& v, std::string_view what) {
  if (!v.is_string()) throw BadResponse(std::string(what) + ": expected a text");
  return v.get<std::string>();
}

}  // namespace qz
