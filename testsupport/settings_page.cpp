#include "testsupport/settings_page.h"

#include <algorithm>
#include <fstream>
#include <vector>

namespace qz::testing {

namespace {

// The sections a heading names ("`[common]`"), in its order.
std::vector<std::string> sections_of(const std::string& heading) {
  std::vector<std::string> out;
  for (auto open = heading.find("`["); open != std::string::npos; open = heading.find("`[", open + 2)) {
    const auto close = heading.find("]`", open);
    if (close == std::string::npos) break;
    out.push_back(heading.substr(open + 2, close - open - 2));
  }
  return out;
}

// The key of a table row "| `key` | ...", or "".
std::string key_of(const std::string& line) {
  if (line.rfind("| `", 0) != 0) return "";
  const auto close = line.find('`', 3);
  return close == std::string::npos ? "" : line.substr(3, close - 3);
}

// The text of cell `n` (from 1: the key's is 0) of a table row, without its
// blanks.
std::string cell_of(const std::string& line, std::size_t n) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    start = line.find(" | ", start);
    if (start == std::string::npos) return "";
    start += 3;
  }
  const std::size_t end = line.find(" |", start);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

SettingsPage::SettingsPage(const std::filesystem::path& page) {
  std::ifstream in(page);
  std::string line, part;
  std::vector<std::string> sections;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) {
      part = line.substr(3);
      sections.clear();
    } else if (line.rfind("### ", 0) == 0) {
      sections = sections_of(line);
    } else {
      const std::string key = key_of(line);
      for (const std::string& section : sections) {
        if (key.empty()) continue;
        parts_[part][section].insert(key);
        values_[part + "|" + section + "|" + key] = cell_of(line, 2);
      }
    }
  }
}

const std::set<std::string>& SettingsPage::keys(const std::string& part, const std::string& section) const {
  static const std::set<std::string> none;
  const auto p = parts_.find(part);
  if (p == parts_.end()) return none;
  const auto s = p->second.find(section);
  return s == p->second.end() ? none : s->second;
}

std::string SettingsPage::values(const std::string& part, const std::string& section,
                                 const std::string& key) const {
  const auto it = values_.find(part + "|" + section + "|" + key);
  return it == values_.end() ? std::string() : it->second;
}

std::string SettingsPage::gaps(const std::string& part,
                               const std::map<std::string, KnownSettings>& known) const {
  std::string out;
  for (const auto& [strategy, settings] : known) {
    for (const auto& [section, keys] : settings.listing()) {
      const std::string where = section == strategy ? std::string(kStrategyPart) : part;
      const std::set<std::string>& named = this->keys(where, section);
      for (const std::string& key : keys) {
        if (!named.contains(key)) out += "not on the page: [" + section + "] " + key + " (" + where + ")\n";
      }
    }
  }
  const auto p = parts_.find(part);
  if (p == parts_.end()) return out + "no part '" + part + "' on the page\n";
  for (const auto& [name, keys] : p->second) {
    const std::string& section = name;  // a lambda may not take a structured binding in clang 14
    for (const std::string& key : keys) {
      const bool read = std::any_of(known.begin(), known.end(),
                                    [&](const auto& k) { return k.second.find(section, key) != nullptr; });
      if (!read) out += "on the page but not read: [" + section + "] " + key + "\n";
    }
  }
  return out;
}

}  // namespace qz::testing
