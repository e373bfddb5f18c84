/*
 * Builds the version text from the commit and changed-files macros of qz_build_version.h.
 */
#include <string>

#include "qz_build_version.h"
#include "qzhelper/version.h"

namespace qz {

std::string build_version() {
  std::string text = QZ_BUILD_COMMIT;
  if (QZ_BUILD_CHANGED != 0) text += " with changes not committed";
  return text;
}

}  // namespace qz
