#!/usr/bin/env bash
# One command: install what is missing, configure, build and run every test.
#   scripts/test.sh                 normal build in build/
#   QZ_SANITIZE=ON scripts/test.sh  AddressSanitizer + UBSan build in build-asan/
#   QZ_WERROR=ON scripts/test.sh    warnings in our code fail the build (CI)
#   QZ_JOBS=4 scripts/test.sh       at most 4 compile jobs and 4 tests at once (a
#                                   shared machine); default: every core
#   scripts/test.sh -h              this text
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib/usage.sh
. "$root/scripts/lib/usage.sh"
takes_no_words "${BASH_SOURCE[0]}" "$@"
"$root/scripts/setup.sh"
sanitize="${QZ_SANITIZE:-OFF}"
if [ "$sanitize" = "ON" ]; then
  build="${QZ_BUILD_DIR:-$root/build-asan}"
  extra=(-DCMAKE_BUILD_TYPE=Debug -DQZ_SANITIZE=ON -DQZ_BENCHMARKS=OFF)
else
  build="${QZ_BUILD_DIR:-$root/build}"
  extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
fi
cmake -S "$root" -B "$build" -G Ninja "${extra[@]}" -DQZ_WERROR="${QZ_WERROR:-OFF}"
jobs="${QZ_JOBS:-$(nproc)}"
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs"
