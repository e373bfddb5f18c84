// Replacing placeholders in a configuration by secrets kept in a file of their
// own. A placeholder is a text value that begins with "secret" (exactly that
// case); it is replaced by the entry of the secrets' "common" map whose key is
// the placeholder in lower case. The value of `file_secrets` names the
// secrets file and is never a placeholder ("secrets.ini" stays as it is):
//
//   config["exchange"]["apikey"] == "secret_APIKEY", secrets["common"]["secret_apikey"] == "k1"
//   qz::cfg_mergesecrets(config, secrets);   // config["exchange"]["apikey"] == "k1"
//
// Maps are walked at every depth. A placeholder that cannot be resolved stays
// as it is and prints "cfg_mergesecrets(): exception", the kind of failure and
// the look-up key (never a secret); the walk goes on. Returns the map passed in.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qzhelper/ordered_map.h"

namespace qz {

// Strategy settings documents. Non-text members (numbers, true/false, null)
// print "cfg_mergesecrets(): unknown type of '<key>'" and stay. Inside a list,
// maps and lists are walked and every other entry stays as it is, silently.
// A first argument that is neither a map nor a list throws std::invalid_argument.
nlohmann::ordered_json& cfg_mergesecrets(nlohmann::ordered_json& myconfig,
                                         const nlohmann::ordered_json& secretconfig);

// The bot's INI configuration map with its INI secrets map.
IniConfig& cfg_mergesecrets(IniConfig& myconfig, const IniConfig& secretconfig);

// A placeholder the merge could not resolve: where it stands and the key it
// looked up (the placeholder in lower case: a name, never a secret).
struct UnresolvedPlaceholder {
  std::string section;
  std::string key;
  std::string lookup;
};

// cfg_mergesecrets of the INI maps, with what it prints, returning the
// placeholders it left as they were, in the configuration's order.
std::vector<UnresolvedPlaceholder> merge_secrets(IniConfig& myconfig, const IniConfig& secretconfig);

}  // namespace qz
