#include "qzhelper/ini.h"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qzhelper/bounded_file.h"
#include "qzhelper/config_error.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzhelper/utf8_bom.h"

namespace qz {

namespace {

constexpr std::string_view kDefaultSection = "DEFAULT";
// References may nest this deep; a deeper chain is taken for a reference loop.
constexpr int kMaxReferenceDepth = 10;
// A value may grow this long through references, and all values together
// this long; a few lines that reference each other would otherwise expand
// without end.
constexpr std::size_t kMaxValueBytes = std::size_t{1024} * 1024;
constexpr std::size_t kMaxExpandedBytes = std::size_t{64} * 1024 * 1024;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' ||
         (c >= '\x1c' && c <= '\x1f');
}

std::string_view rstrip_space(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view strip_space(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return rstrip_space(s);
}

// Lines without their ends; CR LF, a lone CR and LF each end a line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

struct RawEntry {
  std::vector<std::string> lines;  // the entry line's value, then its continuation lines
  int lineno = 0;
  std::string value;  // the joined lines, references not yet resolved
};
using RawSection = OrderedMap<std::string, RawEntry>;

class IniReader {
 public:
  explicit IniReader(std::string_view source) : source_(source) {}

  IniConfig read(std::string_view text, std::vector<std::string>* default_keys) {
    parse(text);
    if (default_keys != nullptr) {
      default_keys->clear();
      for (const auto& [key, entry] : defaults_) default_keys->push_back(key);
    }
    join_values(defaults_);
    for (auto it = sections_.begin(); it != sections_.end(); ++it) join_values(it.value());
    return resolve();
  }

 private:
  [[noreturn]] void fail(int lineno, const std::string& what) const {
    throw IniSyntaxError(pyfmt("{}, line {}: {}", source_, lineno, what));
  }

  void parse(std::string_view text) {
    RawSection* section = nullptr;
    std::string section_name;
    std::string key;  // the entry that indented lines continue; empty after a header
    std::size_t indent_level = 0;
    int lineno = 0;
    // Each section's first spelling and line, by its name in lower case.
    std::map<std::string, std::pair<std::string, int>> spellings;
    for (std::string_view line : split_lines(text)) {
      ++lineno;
      const std::string_view content = strip_space(line);
      const bool comment = !content.empty() && (content[0] == '#' || content[0] == ';');
      if (content.empty() || comment) {
        // A blank line inside a value is kept (and dropped again at its end).
        if (!comment && section != nullptr && !key.empty()) (*section)[key].lines.emplace_back();
        continue;
      }
      const std::size_t indent = static_cast<std::size_t>(content.data() - line.data());
      if (section != nullptr && !key.empty() && indent > indent_level) {
        (*section)[key].lines.emplace_back(content);
        continue;
      }
      indent_level = indent;

      if (const std::size_t close = content.rfind(']');
          content[0] == '[' && close != std::string_view::npos && close >= 2) {
        section_name = std::string(content.substr(1, close - 1));
        key.clear();
        // Section names are told apart by case: of [Test] and [test] one
        // would be read and the other ignored without a word.
        const auto [first, fresh] = spellings.try_emplace(to_lower(section_name), section_name, lineno);
        if (!fresh && first->second.first != section_name)
          fail(lineno, pyfmt("section '{}' occurs twice, as '{}' on line {} (names that differ only in case: "
                             "only one of them would be read)",
                             section_name, first->second.first, first->second.second));
        if (section_name == kDefaultSection) {
          section = &defaults_;
        } else {
          if (sections_.count(section_name)) fail(lineno, pyfmt("section '{}' occurs twice", section_name));
          section = &sections_[section_name];
        }
        continue;
      }
      if (section == nullptr) fail(lineno, "entry before the first section header");

      const std::size_t delimiter = content.find_first_of("=:");
      if (delimiter == std::string_view::npos)
        fail(lineno, pyfmt("line in section '{}' is neither an entry 'key = value' nor a section header",
                           section_name));
      const std::string_view name = rstrip_space(content.substr(0, delimiter));
      if (name.empty()) fail(lineno, pyfmt("entry without a key in section '{}'", section_name));
      key = to_lower(name);
      if (section->count(key))
        fail(lineno, pyfmt("key '{}' occurs twice in section '{}'", key, section_name));
      (*section)[key] = RawEntry{{std::string(strip_space(content.substr(delimiter + 1)))}, lineno, {}};
    }
  }

  static void join_values(RawSection& section) {
    for (auto it = section.begin(); it != section.end(); ++it) {
      RawEntry& entry = it.value();
      entry.value = std::string(rstrip_space(join(entry.lines, "\n")));
    }
  }

  // A referenced value once resolved, and how many levels of references it
  // went through (1: it holds references, none of which holds any).
  struct Resolved {
    std::string value;
    int height = 1;
  };
  // The section and key being resolved, for the messages, and the keys its
  // references see. Each referenced key is resolved once per section, so the
  // work stays linear however often a value is referenced.
  struct Target {
    const std::string& section;
    const std::string& key;
    int lineno;
    const RawSection& keys;
    std::unordered_map<std::string, Resolved>& memo;
  };

  // Each section with the keys of DEFAULT first (taking the section's own value
  // where it sets the key too), then its own keys; references resolved in it.
  IniConfig resolve() {
    IniConfig config;
    for (const auto& [name, own] : sections_) {
      RawSection merged = defaults_;
      for (const auto& [key, entry] : own) merged[key] = entry;
      std::unordered_map<std::string, Resolved> memo;
      IniSection& out = config[name];
      for (const auto& [key, entry] : merged) {
        const Target target{name, key, entry.lineno, merged, memo};
        std::string value;
        interpolate(target, entry.value, 1, value);
        out[key] = std::move(value);
      }
    }
    return config;
  }

  // "%%" is a literal "%", "%(name)s" the value of name in `keys` (itself
  // resolved); any other "%" is an error. Messages name section and key only.
  // Appends the resolved text to `out` and returns its height (see Resolved).
  int interpolate(const Target& t, std::string_view rest, int depth, std::string& out) {
    const auto where = [&] { return pyfmt("key '{}' in section '{}'", t.key, t.section); };
    const auto too_deep = [&] {
      fail(t.lineno, where() + ": references nested too deep (a reference loop?)");
    };
    const auto grown = [&] {
      if (out.size() > kMaxValueBytes)
        fail(t.lineno, where() + pyfmt(": the value grows longer than {} bytes through its references",
                                       kMaxValueBytes));
    };
    if (depth > kMaxReferenceDepth) too_deep();
    int height = 1;
    while (!rest.empty()) {
      const std::size_t percent = rest.find('%');
      out += rest.substr(0, percent);
      grown();
      if (percent == std::string_view::npos) break;
      rest.remove_prefix(percent);
      const char next = rest.size() > 1 ? rest[1] : '\0';
      if (next == '%') {
        out += '%';
        rest.remove_prefix(2);
      } else if (next == '(') {
        const std::size_t close = rest.find(')', 2);
        if (close == std::string_view::npos || close == 2 || close + 1 >= rest.size() ||
            rest[close + 1] != 's')
          fail(t.lineno, where() + ": bad reference, write %(name)s (or %% for a literal %)");
        const std::string name = to_lower(rest.substr(2, close - 2));
        rest.remove_prefix(close + 2);
        const auto found = t.keys.find(name);
        if (found == t.keys.end()) fail(t.lineno, where() + ": a reference names a key that does not exist");
        const std::string& value = found->second.value;
        if (value.find('%') == std::string::npos) {
          out += value;
        } else {
          auto known = t.memo.find(name);
          if (known == t.memo.end()) {
            Resolved r;
            r.height = interpolate(t, value, depth + 1, r.value);
            count_expanded(t, r.value.size());
            known = t.memo.emplace(name, std::move(r)).first;
          } else if (depth + known->second.height > kMaxReferenceDepth) {
            too_deep();
          }
          out += known->second.value;
          height = std::max(height, known->second.height + 1);
        }
        grown();
      } else {
        fail(t.lineno, where() + ": '%' must be followed by '%' or '(' (write %% for a literal %)");
      }
    }
    if (depth == 1) count_expanded(t, out.size());
    return height;
  }

  void count_expanded(const Target& t, std::size_t bytes) {
    expanded_bytes_ += bytes;
    if (expanded_bytes_ > kMaxExpandedBytes)
      fail(t.lineno,
           pyfmt("key '{}' in section '{}': the values grow longer than {} bytes in all through their "
                 "references",
                 t.key, t.section, kMaxExpandedBytes));
  }

  std::string source_;
  std::size_t expanded_bytes_ = 0;
  RawSection defaults_;
  OrderedMap<std::string, RawSection> sections_;
};

}  // namespace

IniConfig read_ini_string(std::string_view text, std::string_view source,
                          std::vector<std::string>* default_keys) {
  return IniReader(source).read(text, default_keys);
}

IniConfig read_ini_file(const std::string& filename, std::vector<std::string>* default_keys,
                        std::string* text) {
  std::string read;
  try {
    read = read_regular_file(filename, pyfmt("configuration file '{}'", filename));
  } catch (const InputError& e) {
    throw ConfigError(e.what());
  }
  IniConfig config = read_ini_string(without_utf8_bom(read), filename, default_keys);
  if (text != nullptr) *text = std::move(read);
  return config;
}

}  // namespace qz
