#include "qzstrat_base/param_listing.h"

#include <stdexcept>
#include <string>

#include "qzhelper/pyformat.h"
#include "qzstrat_base/settings_access.h"

namespace qz {

void write_listing(const StratConfig& config, std::span<const ListingLine> lines, std::ostream& filehandle) {
  for (const ListingLine& line : lines) {
    std::string text;
    switch (line.show) {
      case ListingShow::heading:
        text = line.text;
        break;
      case ListingShow::fixed:
        text = pyfmt(line.text, line.key);
        break;
      case ListingShow::if_present:
        if (!config.contains(line.key)) continue;
        [[fallthrough]];
      case ListingShow::always:
        text = pyfmt(line.text, setting(config, std::string_view(line.key)).to_text());
        break;
    }
    filehandle << text;
    if (!filehandle) throw std::runtime_error("strat_printparams: writing the parameter listing failed");
  }
}

}  // namespace qz
