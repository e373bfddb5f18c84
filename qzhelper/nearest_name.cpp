/*
 * Finds the closest of a list of names by edit distance: nearest_name sets a limit from the key's
 * length, and edit_distance gives up on a name once it must lie beyond that limit.
 */
#include "qzhelper/nearest_name.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace qz {

namespace {

// Levenshtein distance of a and b, or limit + 1 once it is certain to exceed limit.
std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t limit) {
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit) return limit + 1;
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    std::size_t best = row[0];
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
      best = std::min(best, row[j]);
    }
    // Later rows build on this one and cannot fall below its minimum, so a best over the limit is
    // final.
    if (best > limit) return limit + 1;
  }
  return row[b.size()];
}

}  // namespace

std::string_view nearest_name(std::string_view key, std::span<const std::string_view> names) {
  const std::size_t limit = key.size() <= 5 ? 1 : 2;
  std::string_view nearest;
  // Starting at limit + 1 with a strict comparison keeps the first of equally near names and
  // leaves the result empty when none qualifies.
  std::size_t nearest_distance = limit + 1;
  for (const std::string_view name : names) {
    const std::size_t d = edit_distance(key, name, limit);
    if (d < nearest_distance) {
      nearest = name;
      nearest_distance = d;
    }
  }
  return nearest;
}

}  // namespace qz
