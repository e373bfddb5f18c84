// Writing a file whole in place of an older one: the text goes to a
// temporary file beside it (its own name per process and write), which is
// then renamed over the old one, so that a reader (or a start after a kill)
// finds the old file or the new one, never a part of either.
//
//   qz::replace_file("candles.db.unwritten", text);   // throws std::runtime_error, naming the file
#pragma once

#include <filesystem>
#include <string>

namespace qz {

// Throws std::runtime_error ("cannot open '<tmp>' for writing", "writing
// '<tmp>' failed", "cannot rename '<tmp>' to '<target>': ..."); no temporary
// file is left behind.
void replace_file(const std::filesystem::path& target, const std::string& content);

}  // namespace qz
