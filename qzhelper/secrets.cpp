#include "qzhelper/secrets.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "qzhelper/console.h"
#include "qzhelper/failure_words.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

using Json = nlohmann::ordered_json;

// The entry `file_secrets` names the secrets file itself ("secrets.ini"): it
// is where the secrets come from, never one of them.
bool is_placeholder(const std::string& key, const std::string& text) {
  return starts_with(text, "secret") && key != "file_secrets";
}

// A failed look-up, reported in three lines: the lines name the missing key,
// which is the placeholder text in lower case and never the secret itself.
struct LookupFailure {
  std::string kind;
  std::string text;
};

void report(const LookupFailure& f) {
  print("cfg_mergesecrets(): exception");
  print(failure_heading(f.kind));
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

void replace_placeholder(const std::string& key, Json& value, const Json& secrets) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (!is_placeholder(key, text)) return;
    LookupFailure failure;
    if (const Json* secret = find_secret(secrets, to_lower(text), failure))
      value = *secret;
    else
      report(failure);
  } else {
    print(pyfmt("cfg_mergesecrets(): unknown type of '{}'", key));
  }
}

// Depth first, in document order, with a stack of our own: a document nested
// as deep as memory allows cannot overflow the call stack.
void walk(Json& config, const Json& secrets) {
  struct Frame {
    Json* node;
    Json::iterator next;
  };
  std::vector<Frame> stack{{&config, config.begin()}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.node->end()) {
      stack.pop_back();
      continue;
    }
    const Json::iterator entry = frame.next++;
    // Lists carry no placeholders of their own; maps and lists inside them are walked.
    const bool in_list = frame.node->is_array();
    if (entry->is_object() || entry->is_array()) {
      stack.push_back({&*entry, entry->begin()});
    } else if (!in_list) {
      replace_placeholder(entry.key(), *entry, secrets);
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

std::vector<UnresolvedPlaceholder> merge_secrets(IniConfig& myconfig, const IniConfig& secretconfig) {
  std::vector<UnresolvedPlaceholder> unresolved;
  const auto common = secretconfig.find("common");
  for (auto section = myconfig.begin(); section != myconfig.end(); ++section) {
    for (auto entry = section.value().begin(); entry != section.value().end(); ++entry) {
      if (!is_placeholder(entry->first, entry->second)) continue;
      const std::string key = to_lower(entry->second);
      if (common == secretconfig.end()) {
        report(missing_key("common"));
        unresolved.push_back({section->first, entry->first, key});
        continue;
      }
      const auto secret = common->second.find(key);
      if (secret == common->second.end()) {
        report(missing_key(key));
        unresolved.push_back({section->first, entry->first, key});
        continue;
      }
      entry.value() = secret->second;
    }
  }
  return unresolved;
}

IniConfig& cfg_mergesecrets(IniConfig& myconfig, const IniConfig& secretconfig) {
  merge_secrets(myconfig, secretconfig);
  return myconfig;
}

}  // namespace qz
