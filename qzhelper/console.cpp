#include "qzhelper/console.h"

#include <iostream>

namespace qz {

void print(std::string_view text) {
  std::cout << text << '\n';
  std::cout.flush();
}

}  // namespace qz
