// Fuzzes the command-word splitter: any text gives a command or nothing, and
// a command's word and arguments keep their promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qztelegram/command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto call = qz::split_command(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!call) return 0;
  if (call->word.empty() || call->word.size() > 32) std::abort();
  for (char c : call->word) {
    if (c >= 'A' && c <= 'Z') std::abort();
  }
  for (const auto& a : call->args) {
    if (a.empty() || a.find_first_of(" \t\r\n\v\f") != std::string_view::npos) std::abort();
  }
  return 0;
}
