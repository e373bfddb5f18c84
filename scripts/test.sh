#!/usr/bin/env bash
# One command: install what is missing, configure, build and run every test.
#   scripts/test.sh                 normal build in build/
#   QZ_SANITIZE=ON scripts/test.sh  AddressSanitizer + UBSan build in build-asan/
#   QZ_WERROR=ON scripts/test.sh    warnings in our code fail the build (CI)
#   QZ_JOBS=4 scripts/test.sh       at most 4 compile jobs and 4 tests at once (a
#                                   shared machine); default: every core this
#                                   process may use (nproc: taskset counts),
#                                   fewer when the memory is short
#   scripts/test.sh --programs      set up, configure and build only the programs
#                                   an install takes (qzbot, qzbacktest, qzbot_demo,
#                                   their libraries: the target qz_programs), no test
#   scripts/test.sh -h              this text
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib/usage.sh
. "$root/scripts/lib/usage.sh"
# shellcheck source=scripts/lib/build.sh
. "$root/scripts/lib/build.sh"
takes_flags "${BASH_SOURCE[0]}" "--programs" "$@"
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
jobs="$(job_count)"
# What the compile cache gave this build: every compile's result in
# ccache-stats.log of the build folder, summed up after the build.
export CCACHE_STATSLOG="$build/ccache-stats.log"
rm -f "$CCACHE_STATSLOG"
began=$SECONDS
if [ "${1:-}" = --programs ]; then
  cmake --build "$build" -j "$jobs" --target qz_programs
  echo "test.sh: built the programs in $build in $((SECONDS - began)) s, $jobs jobs at once (no test run)"
  cache_summary "$CCACHE_STATSLOG"
  exit 0
fi
cmake --build "$build" -j "$jobs"
echo "test.sh: built $build in $((SECONDS - began)) s, $jobs jobs at once"
cache_summary "$CCACHE_STATSLOG"
cd "$build"
ctest --output-on-failure -j "$jobs"
