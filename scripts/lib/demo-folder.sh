# shellcheck shell=bash
# What the demo scripts share: the folder a backtest sample runs in
# (demo-backtest.sh writes it, demo-row.sh reads it) and the build step.
# Each sample keeps its own result, so running another sample never replaces
# the ranked rows of the one before.
#   qzbacktest.ini        -> demo-run/
#   qzbacktest_ma3.ini    -> demo-run-ma3/
#   mine.ini              -> demo-run-mine/
# QZ_DEMO_DIR, when set, is the folder whatever the sample.
demo_folder() {
  local root="$1" ini="$2" name
  if [ -n "${QZ_DEMO_DIR:-}" ]; then
    echo "$QZ_DEMO_DIR"
    return
  fi
  name="$(basename "$ini" .ini)"
  name="${name#qzbacktest}"
  name="${name#_}"
  if [ -z "$name" ]; then
    echo "$root/demo-run"
  else
    echo "$root/demo-run-$name"
  fi
}

# The sample's configuration named by -c among the words (default
# qzbacktest.ini): as qzbacktest reads it, every word after -c up to the next
# option replaces the name.
sample_ini() {
  local ini="qzbacktest.ini" flag=0 word
  for word in "$@"; do
    if [ "$word" = "-c" ]; then
      flag=1
    elif [ "${word#-}" != "$word" ]; then
      flag=0
    elif [ "$flag" = 1 ]; then
      ini="$word"
    fi
  done
  echo "$ini"
}

# Builds the targets unless QZ_SKIP_BUILD=1 (the walk-through test runs the
# scripts on a build that is already there).
build_targets() {
  local root="$1" build="$2"
  shift 2
  [ "${QZ_SKIP_BUILD:-0}" = 1 ] && return
  "$root/scripts/setup.sh"
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  cmake --build "$build" -j "${QZ_JOBS:-$(nproc)}" --target "$@"
}
