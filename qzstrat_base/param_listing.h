// Writing a strategy's parameter listing into a backtest run's LOG file from
// a table of lines.
//
//   constexpr qz::ListingLine kListing[] = {
//       {"Base Parameters:\n", nullptr, qz::ListingShow::heading},
//       {"- strategy            = {}\n", "ma3", qz::ListingShow::fixed},
//       {"- len_min             = {}\n", "len_min", qz::ListingShow::always},
//       {"- reinvest            = {}\n", "reinvest", qz::ListingShow::if_present},
//   };
//   qz::write_listing(config, kListing, file);
#pragma once

#include <ostream>
#include <span>

#include "qzstrat_base/strategy_types.h"

namespace qz {

enum class ListingShow {
  heading,     // written as it stands
  fixed,       // "{}" takes the fixed text in `key`
  always,      // "{}" takes the setting `key`; a missing key is an error
  if_present,  // the same, and the line is left out when the key is missing
};

struct ListingLine {
  const char* text;  // the line as written; "{}" takes the value
  const char* key;   // setting of the value, or the fixed value for ListingShow::fixed
  ListingShow show;
};

// Writes the lines in order, each value as it stands (a text unchanged, a
// whole number as its digits). A missing "always" setting throws
// std::out_of_range naming it after the lines before it were written; a write
// that fails throws std::runtime_error.
void write_listing(const StratConfig& config, std::span<const ListingLine> lines, std::ostream& filehandle);

}  // namespace qz
