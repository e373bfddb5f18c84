// The file tail on any file content: the first two bytes give the number of
// lines asked for (negative too), the rest is the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "qzhelper/filetail.h"
#include "testsupport/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  qz::testing::quiet_stdout();
  static const std::string path = qz::testing::fuzz_scratch_path("tail.log");
  const auto linecount = static_cast<int16_t>(static_cast<uint16_t>(data[0] | (data[1] << 8)));
  qz::testing::write_fuzz_file(path, data + 2, size - 2);
  const auto lines = qz::hlpr_loadlastlines(path, linecount);
  qz::testing::fuzz_check(static_cast<std::int64_t>(lines.size()) <= std::max<std::int64_t>(linecount, 0),
                          "more lines than asked for");
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    qz::testing::fuzz_check(!lines[i].empty() && lines[i].back() == '\n',
                            "a line before the last without its end");
  return 0;
}
