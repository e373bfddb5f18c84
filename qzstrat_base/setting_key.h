// The name of a strategy setting together with its hash, so that reading a
// setting at every check hashes nothing: a name written in the code is hashed
// when it is compiled, a name built at run time when the key is made.
//
//   double limit = qz::setting_float(config, "trend_short_drop_limit");  // hashed at compile time
//   qz::setting_float(config, prefix + "trend");                          // hashed here
//
// A key only views its name: it is a parameter type, never kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qz {

// 64-bit FNV-1a of a setting name: the hash of the settings map, the same for
// a name hashed at compile time and at run time.
constexpr std::size_t setting_name_hash(std::string_view name) {
  std::uint64_t h = 14695981039346656037ull;
  for (char c : name) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return static_cast<std::size_t>(h);
}

// Hash and comparison of the settings map; both also take a std::string_view,
// so that a lookup makes no std::string.
struct SettingNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return setting_name_hash(name); }
};
struct SettingNameEqual {
  using is_transparent = void;
  // Names are short and every check compares dozens of them: compared here in
  // 8-byte words, which costs less than a call of memcmp.
  bool operator()(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    std::size_t n = a.size();
    for (; n >= 8; n -= 8, p += 8, q += 8) {
      std::uint64_t x;
      std::uint64_t y;
      std::memcpy(&x, p, 8);
      std::memcpy(&y, q, 8);
      if (x != y) return false;
    }
    for (; n > 0; --n, ++p, ++q) {
      if (*p != *q) return false;
    }
    return true;
  }
};

class SettingKey {
 public:
  // A name written in the code ("len_min"): hashed at compile time.
  consteval SettingKey(const char* name) : name_(name), hash_(setting_name_hash(name_)) {}
  // A name built or read at run time.
  SettingKey(const std::string& name) : name_(name), hash_(setting_name_hash(name_)) {}
  SettingKey(std::string_view name) : name_(name), hash_(setting_name_hash(name_)) {}

  std::string_view name() const { return name_; }
  std::size_t hash() const { return hash_; }

 private:
  std::string_view name_;
  std::size_t hash_;
};

}  // namespace qz
