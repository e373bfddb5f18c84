# shellcheck shell=bash
# What the demo scripts share: the folder a backtest sample runs in
# (demo-backtest.sh writes it, demo-row.sh reads it), the build step, the
# check of their words and the claim of their run folder.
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

# Answers -h or --help with the script's usage (the function named first,
# status 0) and refuses a word the script does not take (status 2), before
# anything is built, deleted or written. `takes`: the words followed by a
# value; `flags`: those that stand alone.
#   check_words usage "--days --warmup-days" "" "$@"
check_words() {
  local usage="$1" takes="$2" flags="$3" name word
  shift 3
  name="$(basename "$0")"
  for word in "$@"; do
    case "$word" in
      -h | --help)
        "$usage"
        exit 0
        ;;
    esac
  done
  while [ $# -gt 0 ]; do
    word="$1"
    shift
    if [[ " $takes " == *" $word "* ]]; then
      if [ $# -eq 0 ]; then
        echo "$name: $word needs a value (-h lists the words)" >&2
        exit 2
      fi
      shift
    elif [[ " $flags " != *" $word "* ]]; then
      echo "$name: unknown word '$word' (-h lists the words)" >&2
      exit 2
    fi
  done
}

# The demo program's own check of its words' values (qzbot_demo reads them
# all before it answers --help), before the script deletes anything.
#   check_demo_values "$build/qzbot/demo/qzbot_demo" --days 2
check_demo_values() {
  local demo="$1" err
  shift
  if ! err="$("$demo" "$@" --help 2>&1 > /dev/null)"; then
    echo "$(basename "$0"): $(head -n 1 <<< "${err#qzbot_demo: }")" >&2
    exit 2
  fi
}

# Claims a run folder for this script until it ends (the claim passes to the
# program it starts), so that a second demo never deletes the folder of one
# that runs: the second is refused, naming the first one's process. The claim
# is a lock on "<folder>.lock" beside the folder, which the system drops with
# the last process that holds it.
#   hold_folder "$run"
hold_folder() {
  local folder="$1" lock="$1.lock" holder
  mkdir -p "$(dirname "$folder")"
  exec 9>> "$lock"
  if ! flock -n -x 9; then
    holder="$(head -n 1 "$lock" 2> /dev/null || true)"
    echo "$(basename "$0"): another demo (process ${holder:-unknown}) runs in $folder: wait for it to end, or set QZ_DEMO_DIR to another folder" >&2
    exit 1
  fi
  echo "$$" > "$lock"
}
