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
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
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
