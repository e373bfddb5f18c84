// The last lines of a text file, reading only the end of a large file: at
// most `linecount` x 400 bytes from its end, and never more than 64 MiB.
//
//   auto lines = qz::hlpr_loadlastlines("qzbot.log", 32);   // oldest first
//
// Each line keeps its line end as one "\n" (CR LF and a lone CR count as one);
// the last line has none when the file does not end with one. When the window
// starts inside a line and holds no more than `linecount` lines, that line's
// rest comes first. Bytes that are no valid UTF-8 (also a character cut by the
// window) become U+FFFD. Prints the file's size and the number of lines kept.
// `linecount` <= 0 gives an empty list without touching the file. A path that
// is no regular file (a folder, a FIFO, a device) or cannot be read throws
// InputError before anything is printed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qz {

std::vector<std::string> hlpr_loadlastlines(const std::string& filename, std::int64_t linecount);

}  // namespace qz
