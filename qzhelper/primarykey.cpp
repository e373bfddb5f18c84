#include "qzhelper/primarykey.h"

#include "qzhelper/strings.h"

namespace qz {

std::string hlp_makeprimarykey(std::string_view myexchangename, std::string_view mymarket) {
  return to_lower(myexchangename) + "_" + to_lower(mymarket);
}

}  // namespace qz
