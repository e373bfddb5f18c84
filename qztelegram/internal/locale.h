// The process's default locale as its environment sets it, read without
// changing the process's own locale.
#pragma once

#include <string>

namespace qz::telegram_internal {

struct DefaultLocale {
  std::string language;  // "en_US"; "" when the locale names no language (C, POSIX, unset)
  std::string encoding;  // the character set's name: "UTF-8", "ANSI_X3.4-1968", ...
};

DefaultLocale default_locale();

// Whether `text` (UTF-8) converts into the named encoding without loss; false
// for a character the encoding lacks and for an unknown encoding name.
bool encodable(const std::string& text, const std::string& encoding);

}  // namespace qz::telegram_internal
