// The settings page (docs/configuration.md) against what a program reads:
// every key a program knows is named in the table of its section, and every
// key a table of the program's own sections names is one it reads.
//
//   qz::testing::SettingsPage page(std::filesystem::path(QZ_SOURCE_DIR) / "docs/configuration.md");
//   EXPECT_EQ(page.gaps("The bot's file", {{"quadreg", known_quadreg}, {"ma3", known_ma3}}), "");
//
// The page: a part per program ("## The bot's file"), one for the strategy
// sections ("## Strategy sections"), under each headings that name the
// sections their table holds ("### `[common]`", "### Keys of `[quadreg]` and
// `[ma3]`"), and tables whose rows begin with the key ("| `botlog` | ...").
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "qzhelper/known_settings.h"

namespace qz::testing {

class SettingsPage {
 public:
  explicit SettingsPage(const std::filesystem::path& page);

  // The keys of the section's table within the part ("" when there is none).
  const std::set<std::string>& keys(const std::string& part, const std::string& section) const;
  // The values column (the third) of the key's row in the section's table
  // within the part: "a whole number from 1"; "" when there is no such row.
  std::string values(const std::string& part, const std::string& section, const std::string& key) const;

  // What the program reads with each strategy (strategy -> its keys): one
  // line per key it reads that the page does not name (the strategy's
  // section in the strategy part, the others in `part`), and one per key a
  // table of `part` names that it reads with no strategy; "" for none.
  std::string gaps(const std::string& part, const std::map<std::string, KnownSettings>& known) const;

  static constexpr const char* kStrategyPart = "Strategy sections";

 private:
  std::map<std::string, std::map<std::string, std::set<std::string>>> parts_;
  std::map<std::string, std::string> values_;  // "part|section|key" -> values column
};

}  // namespace qz::testing
