// A settings value: none, bool, integer, float or text.
//
// Settings stay text until they are used; a strategy's configuration can also
// hold numbers it writes back itself. Conversions follow Python's int() and
// float() (see convert.h): Value("12").to_int() == 12, Value("5.0").to_int() throws.
//
//   qz::Value v = "0.5";            // text
//   double f = v.to_float("sl_perc"); // 0.5; the key names the setting in errors
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace qz {

struct None {
  bool operator==(const None&) const = default;
};

class Value {
 public:
  using Storage = std::variant<None, bool, std::int64_t, double, std::string>;

  Value() = default;
  Value(None) {}
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) Value(T i)
      : v_(static_cast<std::int64_t>(i)) {}
  template <class T>
  requires std::is_floating_point_v<T> Value(T d) : v_(static_cast<double>(d)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}

  bool is_none() const { return std::holds_alternative<None>(v_); }
  bool is_bool() const { return std::holds_alternative<bool>(v_); }
  bool is_int() const { return std::holds_alternative<std::int64_t>(v_); }
  bool is_float() const { return std::holds_alternative<double>(v_); }
  bool is_text() const { return std::holds_alternative<std::string>(v_); }

  // Direct access; throws std::bad_variant_access on the wrong kind.
  bool as_bool() const { return std::get<bool>(v_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  const std::string& as_text() const { return std::get<std::string>(v_); }

  // Python's int(value) and float(value): text is parsed with
  // to_int / to_float, a float truncates toward zero for to_int, a bool is 0/1.
  // `key` names the setting in the error message.
  std::int64_t to_int(std::string_view key = {}) const;
  double to_float(std::string_view key = {}) const;
  // Python's str(value): text unchanged, numbers as "{}" formats them.
  std::string to_text() const;

  // Converts a text once and keeps its int() and float() readings beside it,
  // so that to_int and to_float of this value (and of its copies) convert
  // nothing again. A reading that fails is not kept: it fails where it is
  // read, with the same error as without. Numbers need no readings.
  void keep_readings();

  const Storage& storage() const { return v_; }
  // Equal when the values are (the kept readings follow from the text).
  bool operator==(const Value& o) const { return v_ == o.v_; }

 private:
  Storage v_;
  // The kept readings of a text (keep_readings); a bit of `kept_` per reading.
  static constexpr unsigned char kFloatKept = 1;
  static constexpr unsigned char kIntKept = 2;
  unsigned char kept_ = 0;
  std::int64_t int_reading_ = 0;
  double float_reading_ = 0.0;
};

}  // namespace qz
