// Reading a whole file a user names (configuration, secrets, settings) within
// bounds: only a regular file (a link to one is fine), at most `max_bytes`.
// A folder, a FIFO, a device or an endless stream is refused at once instead
// of reading as empty, blocking forever or filling memory.
//
//   std::string text = qz::read_regular_file(path, "secrets file '" + path + "'");
//
// Throws qz::InputError: "cannot open <what>: No such file or directory",
// "<what> is not a regular file", "<what> is larger than the limit of N bytes",
// "cannot read <what>: ...". The message never quotes the file's content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qzhelper/input_error.h"

namespace qz {

inline constexpr std::size_t kMaxInputFileBytes = std::size_t{64} * 1024 * 1024;

std::string read_regular_file(const std::string& path, std::string_view what,
                              std::size_t max_bytes = kMaxInputFileBytes);

// The end of a regular file: its last `tail_bytes` bytes (all of it when it is
// smaller) and its size, however large the file is.
struct FileTail {
  std::uint64_t size = 0;
  std::string text;
};
FileTail read_regular_file_tail(const std::string& path, std::string_view what, std::size_t tail_bytes);

}  // namespace qz
