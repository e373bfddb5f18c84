/*
 * Prints a strategy's settings as text from tables of lines, and collects the keys those tables
 * mention. write_listing() writes two fixed lines, then walks the blocks in the order given;
 * write_line() checks the stream after each text.
 */
#include "qzstrat_base/param_listing.h"

#include <stdexcept>
#include <string>

#include "qzhelper/pyformat.h"
#include "qzstrat_base/settings_access.h"

namespace qz {

namespace {

void write_line(const std::string& text, std::ostream& filehandle) {
  filehandle << text;
  if (!filehandle) throw std::runtime_error("strat_printparams: writing the parameter listing failed");
}

}  // namespace

void write_listing(const StratConfig& config, std::string_view strategy,
                   std::initializer_list<std::span<const ListingLine>> blocks, std::ostream& filehandle) {
  write_line("Base Parameters:\n", filehandle);
  write_line(pyfmt("- strategy            = {}\n", std::string(strategy)), filehandle);
  for (const std::span<const ListingLine> block : blocks) {
    for (const ListingLine& line : block) {
      switch (line.show) {
        case ListingShow::heading:
          write_line(line.text, filehandle);
          break;
        case ListingShow::if_present:
          // This break leaves only the switch, so an absent optional setting drops its own line
          // and the loop goes on.
          if (!config.contains(line.key)) break;
          [[fallthrough]];
        case ListingShow::always:
          write_line(pyfmt(line.text, setting(config, std::string_view(line.key)).to_text()), filehandle);
          break;
      }
    }
  }
}

void add_listing_keys(std::vector<KnownSetting>& keys, std::span<const ListingLine> block) {
  // Keys of if_present lines are added too, and a key listed in two blocks is added twice.
  for (const ListingLine& line : block)
    if (line.key != nullptr) keys.push_back({line.key});
}

}  // namespace qz
