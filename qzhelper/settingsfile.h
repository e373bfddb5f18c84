// Loading a strategy settings file: one JSON document in which "#" starts a
// comment up to the end of its line, wherever it stands (also inside a quoted
// text, so a "#" can occur in no key or value).
//
//   nlohmann::ordered_json cfg = qz::cfg_loadconfig("quadreg.json");
//
// A missing or unreadable file, a path that is no regular file, a file larger
// than 64 MiB, a text that is no JSON document or nests deeper than 64 levels
// throws ConfigError naming the file (and the line where it knows it); the
// message never quotes the file's text, since secrets files are loaded the
// same way.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace qz {

nlohmann::ordered_json cfg_loadconfig(const std::string& filename);

}  // namespace qz
