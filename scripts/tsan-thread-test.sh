#!/usr/bin/env bash
# The backtester's thread test under ThreadSanitizer (build-tsan/): the sets
# of an interval run on four threads and must write what one thread writes.
# QZ_WERROR=ON: warnings in our code fail the build (CI); QZ_JOBS: compile
# jobs (default every core the memory allows).
#   scripts/tsan-thread-test.sh -h    this text
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib/usage.sh
. "$root/scripts/lib/usage.sh"
# shellcheck source=scripts/lib/build.sh
. "$root/scripts/lib/build.sh"
takes_no_words "${BASH_SOURCE[0]}" "$@"
build="${QZ_BUILD_DIR:-$root/build-tsan}"
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQZ_BENCHMARKS=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
  -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread -DQZ_WERROR="${QZ_WERROR:-OFF}"
export CCACHE_STATSLOG="$build/ccache-stats.log"
rm -f "$CCACHE_STATSLOG"
cmake --build "$build" -j "$(job_count)" --target qzbacktest_optimizer_test
cache_summary "$CCACHE_STATSLOG"
TSAN_OPTIONS=halt_on_error=1 TZ=UTC "$build/qzbacktest/qzbacktest_optimizer_test" --gtest_filter='RunPool*'
