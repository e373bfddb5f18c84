#include "qzhelper/filetail.h"

#include "qzhelper/bounded_file.h"
#include "qzhelper/console.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

// Bytes read per requested line, and at most in all.
constexpr std::int64_t kBytesPerLine = std::int64_t{5} * 80;
constexpr std::size_t kMaxTailBytes = kMaxInputFileBytes;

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

  const std::size_t window = linecount > static_cast<std::int64_t>(kMaxTailBytes) / kBytesPerLine
                                 ? kMaxTailBytes
                                 : static_cast<std::size_t>(linecount * kBytesPerLine);
  const FileTail tail = read_regular_file_tail(filename, pyfmt("file '{}'", filename), window);
  print(pyfmt("hlpr_loadlastlines: file '{}' hast size of {} bytes", filename, tail.size));

  lines = split_lines_keep_ends(valid_utf8(tail.text));
  if (static_cast<std::int64_t>(lines.size()) > linecount)
    lines.erase(lines.begin(), lines.end() - linecount);
  print(pyfmt("hlpr_loadlastlines: having now {} lines", lines.size()));
  return lines;
}

}  // namespace qz
