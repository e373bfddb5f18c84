#include "qzhelper/secrets.h"

#include <stdexcept>
#include <string>

#include "qzhelper/console.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

using Json = nlohmann::ordered_json;

bool is_placeholder(const std::string& text) { return starts_with(text, "secret"); }

// A failed look-up, reported in three lines: the lines name the missing key,
// which is the placeholder text in lower case and never the secret itself.
struct LookupFailure {
  std::string kind;
  std::string text;
};

void report(const LookupFailure& f) {
  print("cfg_mergesecrets(): exception");
  print(f.kind);
  print(f.text);
}

LookupFailure missing_key(const std::string& key) { return {"KeyError", "'" + key + "'"}; }

// "common" is looked up first, the look-up key second. Returns the secret, or
// nullptr after filling `failure`.
const Json* find_secret(const Json& secrets, const std::string& key, LookupFailure& failure) {
  if (!secrets.is_object()) {
    failure = {"TypeError", "the secrets are not a map"};
    return nullptr;
  }
  auto common = secrets.find("common");
  if (common == secrets.end()) {
    failure = missing_key("common");
    return nullptr;
  }
  if (!common->is_object()) {
    failure = {"TypeError", "'common' of the secrets is not a map"};
    return nullptr;
  }
  auto secret = common->find(key);
  if (secret == common->end()) {
    failure = missing_key(key);
    return nullptr;
  }
  return &*secret;
}

void walk(Json& config, const Json& secrets) {
  if (config.is_array()) {
    // Lists carry no placeholders of their own; maps and lists inside them are walked.
    for (Json& entry : config)
      if (entry.is_object() || entry.is_array()) walk(entry, secrets);
    return;
  }
  for (auto& [key, value] : config.items()) {
    if (value.is_object() || value.is_array()) {
      walk(value, secrets);
    } else if (value.is_string()) {
      const std::string& text = value.get_ref<const std::string&>();
      if (!is_placeholder(text)) continue;
      LookupFailure failure;
      if (const Json* secret = find_secret(secrets, to_lower(text), failure))
        value = *secret;
      else
        report(failure);
    } else {
      print(pyfmt("cfg_mergesecrets(): unknown type of '{}'", key));
    }
  }
}

}  // namespace

Json& cfg_mergesecrets(Json& myconfig, const Json& secretconfig) {
  if (!myconfig.is_object() && !myconfig.is_array())
    throw std::invalid_argument("cfg_mergesecrets(): the configuration is neither a map nor a list");
  walk(myconfig, secretconfig);
  return myconfig;
}

IniConfig& cfg_mergesecrets(IniConfig& myconfig, const IniConfig& secretconfig) {
  const auto common = secretconfig.find("common");
  for (auto section = myconfig.begin(); section != myconfig.end(); ++section) {
    for (auto entry = section.value().begin(); entry != section.value().end(); ++entry) {
      if (!is_placeholder(entry->second)) continue;
      const std::string key = to_lower(entry->second);
      if (common == secretconfig.end()) {
        report(missing_key("common"));
        continue;
      }
      const auto secret = common->second.find(key);
      if (secret == common->second.end()) {
        report(missing_key(key));
        continue;
      }
      entry.value() = secret->second;
    }
  }
  return myconfig;
}

}  // namespace qz
