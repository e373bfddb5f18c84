// qzbacktest: backtester and random-search parameter optimizer.
#include <string>
#include <vector>

#include "qzbacktest/driver.h"

int main(int argc, char** argv) { return qz::qzbacktest_main(std::vector<std::string>(argv, argv + argc)); }
