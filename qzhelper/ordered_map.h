// Insertion-ordered maps. Where the system walks a map (the pair map with
// "BTC/USDT" first, balances, info stores, parameter grids) the order in which
// entries were added is the order they are visited in.
#pragma once

#include <tsl/ordered_map.h>

#include <string>

namespace qz {

template <class K, class V>
using OrderedMap = tsl::ordered_map<K, V>;

// One INI section (key -> text) and a whole INI configuration (section -> keys).
using IniSection = tsl::ordered_map<std::string, std::string>;
using IniConfig = tsl::ordered_map<std::string, IniSection>;

}  // namespace qz
