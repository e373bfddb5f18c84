#include "qzhelper/filetail.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "qzhelper/console.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

// Bytes read per requested line.
constexpr std::int64_t kBytesPerLine = 5 * 80;

std::vector<std::string> split_lines_keep_ends(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      line += '\n';
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace

std::vector<std::string> hlpr_loadlastlines(const std::string& filename, std::int64_t linecount) {
  std::vector<std::string> lines;
  if (linecount <= 0) return lines;

  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(filename));
  std::ifstream in(filename, std::ios::binary);
  if (!in) throw std::system_error(errno, std::generic_category(), pyfmt("cannot open file '{}'", filename));
  print(pyfmt("hlpr_loadlastlines: file '{}' hast size of {} bytes", filename, size));

  const std::int64_t window = linecount > std::numeric_limits<std::int64_t>::max() / kBytesPerLine
                                  ? std::numeric_limits<std::int64_t>::max()
                                  : linecount * kBytesPerLine;
  if (size > window) in.seekg(size - window);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) throw std::system_error(errno, std::generic_category(), pyfmt("cannot read file '{}'", filename));

  lines = split_lines_keep_ends(valid_utf8(buffer.str()));
  if (static_cast<std::int64_t>(lines.size()) > linecount) lines.erase(lines.begin(), lines.end() - linecount);
  print(pyfmt("hlpr_loadlastlines: having now {} lines", lines.size()));
  return lines;
}

}  // namespace qz
