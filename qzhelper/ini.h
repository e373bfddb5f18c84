// Reading the programs' INI configuration and secrets files into a map of
// sections (name as written, in file order), each a map of key to text.
//
//   qz::IniConfig config = qz::read_ini_file("qzbot.ini");
//   const std::string& log = config.at("common").at("botlog");
//
// Dialect:
//   [section]                 names are case-sensitive; a section may occur once
//   key = value / key: value  the first "=" or ":" separates; blanks around key
//                             and value are dropped; empty values are allowed;
//                             keys are stored in lower case, once per section
//   # ... / ; ...             a whole-line comment (after blanks); a "#" or ";"
//                             after a value belongs to the value
//     indented lines          continue the value above (joined with "\n") when
//                             indented deeper than its entry line
//   [DEFAULT]                 its keys appear first in every section that does
//                             not set them itself; it is no section of the map
//   %(name)s  %%              the value of key name (same section or DEFAULT),
//                             a literal "%"; any other "%" is an error;
//                             references nest at most 10 deep and a value
//                             grows to at most 1 MiB through them
// A file must be a regular file of at most 64 MiB.
// Every error throws ConfigError naming the file, the line, and the section and
// key concerned; it never quotes a value, since secrets are read the same way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qzhelper/ordered_map.h"

namespace qz {

// `default_keys`, when given, receives the keys of DEFAULT in file order: a
// section's key that is one of them may have come from DEFAULT. `text`,
// when given, receives the file's bytes as they were read (a program that
// keeps a copy of its configuration keeps what it ran with, not the file as
// it is later).
IniConfig read_ini_file(const std::string& filename, std::vector<std::string>* default_keys = nullptr,
                        std::string* text = nullptr);
// `source` names the text in error messages.
IniConfig read_ini_string(std::string_view text, std::string_view source = "<string>",
                          std::vector<std::string>* default_keys = nullptr);

}  // namespace qz
