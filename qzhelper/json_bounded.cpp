#include "qzhelper/json_bounded.h"

#include <string>

#include "qzhelper/pyformat.h"

namespace qz {

namespace {

// "parse error at line 1, column 5: syntax error ... - invalid literal" from
// the library's message, without its id and the text it last read.
std::string reason_of(const nlohmann::detail::exception& e) {
  std::string text = e.what();
  if (auto p = text.find("] "); text.rfind("[json.exception.", 0) == 0 && p != std::string::npos)
    text.erase(0, p + 2);
  if (auto p = text.find("; last read:"); p != std::string::npos) text.resize(p);
  return text;
}

// "line L, column C" of the byte at offset `pos` (counted from 1, as the
// library counts), for errors whose own message would quote the text.
std::string position_of(std::string_view text, std::size_t pos) {
  if (pos > text.size()) pos = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i + 1 < pos; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return pyfmt("line {}, column {}", line, pos > line_start ? pos - line_start : 1);
}

// The library's document builder with a nesting counter in front: the parser
// itself keeps no recursion, so refusing the first container too deep bounds
// everything that walks the result later.
template <class Json>
class BoundedDomParser {
 public:
  BoundedDomParser(Json& result, std::string_view text, std::string_view what, int max_depth)
      : dom_(result, true), text_(text), what_(what), max_depth_(max_depth) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(typename Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(typename Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(typename Json::number_float_t v, const typename Json::string_t& s) {
    return dom_.number_float(v, s);
  }
  bool string(typename Json::string_t& v) { return dom_.string(v); }
  bool binary(typename Json::binary_t& v) { return dom_.binary(v); }
  bool key(typename Json::string_t& v) { return dom_.key(v); }
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool end_object() { return leave() && dom_.end_object(); }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() { return leave() && dom_.end_array(); }

  bool parse_error(std::size_t pos, const std::string& /*last_token*/, const nlohmann::detail::exception& e) {
    // A number too large for a double ("1e999") is reported by the library
    // with the number quoted; name its place instead.
    if (dynamic_cast<const nlohmann::detail::out_of_range*>(&e) != nullptr)
      throw InputError(pyfmt("{} holds no valid JSON document: number out of range at {}", what_,
                             position_of(text_, pos)));
    throw InputError(pyfmt("{} holds no valid JSON document: {}", what_, reason_of(e)));
  }

 private:
  bool enter() {
    if (++depth_ > max_depth_)
      throw InputError(pyfmt("{} is nested deeper than {} levels", what_, max_depth_));
    return true;
  }
  bool leave() {
    --depth_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::string_view text_;
  std::string_view what_;
  int max_depth_;
  int depth_ = 0;
};

}  // namespace

template <class Json>
Json parse_json_bounded(std::string_view text, std::string_view what, const JsonLimits& limits) {
  if (text.size() > limits.max_bytes)
    throw InputError(pyfmt("{} is larger than the limit of {} bytes", what, limits.max_bytes));
  Json result;
  BoundedDomParser<Json> sax(result, text, what, limits.max_depth);
  try {
    Json::sax_parse(text.begin(), text.end(), &sax);
  } catch (const nlohmann::detail::exception& e) {
    // Nothing the parser does should end here; if it does, still quote nothing.
    throw InputError(pyfmt("{} holds no valid JSON document: {}", what, reason_of(e)));
  }
  return result;
}

template nlohmann::ordered_json parse_json_bounded(std::string_view, std::string_view, const JsonLimits&);
template nlohmann::json parse_json_bounded(std::string_view, std::string_view, const JsonLimits&);

}  // namespace qz
