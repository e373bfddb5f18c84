// The near miss of a key: of a list of names, the one a typo of `key` would
// most likely be, as the unknown-key warnings ("did you mean 'cache_enable'?")
// and the missing-key refusals name it.
//
//   std::vector<std::string_view> names = {"len_min", "len_max"};
//   qz::nearest_name("len_mni", names);   // "len_min"
//   qz::nearest_name("fees", names);      // "" (nothing that near)
#pragma once

#include <span>
#include <string_view>

namespace qz {

// The name nearest to `key` within two edits (one for a key of up to five
// characters); the first of equally near ones; empty when none is that near.
std::string_view nearest_name(std::string_view key, std::span<const std::string_view> names);

}  // namespace qz
