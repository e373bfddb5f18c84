# shellcheck shell=bash
# What the demo scripts share: the folder a backtest sample runs in
# (demo-backtest.sh writes it, demo-row.sh reads it), the build step, the
# check of their words and values and the claim of their run folder.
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
      check_value "$name" "$word" "$1"
      shift
    elif [[ " $flags " != *" $word "* ]]; then
      echo "$name: unknown word '$word' (-h lists the words)" >&2
      exit 2
    fi
  done
}

# The value of a word checked as the program that takes it checks it, so
# that a bad one is refused before anything is built: the paper demo's days
# and start day (qzbot_demo), the backtester's counts of parameter sets
# (qzbacktest). Words whose value is a name are not checked here.
check_value() {
  local name="$1" word="$2" value="$3"
  case "$word" in
    --days) check_days "$name" "$word" "$value" 0.01 365 ;;
    --warmup-days) check_days "$name" "$word" "$value" 0 365 ;;
    --from) check_day "$name" "$word" "$value" ;;
    -g | -s) check_count "$name" "$word" "$value" ;;
  esac
}

# A number of days in [least, most], read as a decimal number (Python's
# float(): blanks around it, a sign, an exponent, "_" between digits).
check_days() {
  local name="$1" word="$2" value="$3" least="$4" most="$5" plain
  plain="$(sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' <<< "$value")"
  if [[ "${plain,,}" =~ ^[+-]?(inf|infinity|nan)$ ]]; then
    echo "$name: $word: '$value' is outside $least to $most" >&2
    exit 2
  fi
  if ! [[ "$plain" =~ ^[+-]?([0-9](_?[0-9])*(\.([0-9](_?[0-9])*)?)?|\.[0-9](_?[0-9])*)([eE][+-]?[0-9](_?[0-9])*)?$ ]]; then
    echo "$name: $word: '$value' is no number" >&2
    exit 2
  fi
  if ! awk -v v="${plain//_/}" -v lo="$least" -v hi="$most" 'BEGIN { v += 0; exit !(v >= lo && v <= hi) }'; then
    echo "$name: $word: '$value' is outside $least to $most" >&2
    exit 2
  fi
}

# A day written day-month-year with one or two digits for the day and the
# month, as the backtester reads its test dates (01-10-2020, 1-10-2020), that
# exists in the calendar.
check_day() {
  local name="$1" word="$2" value="$3" day month year last
  if ! [[ "$value" =~ ^([0-9]{1,2})-([0-9]{1,2})-([0-9]{4})$ ]]; then
    echo "$name: $word: '$value' is no date of the form day-month-year (31-01-2020)" >&2
    exit 2
  fi
  day=$((10#${BASH_REMATCH[1]})) month=$((10#${BASH_REMATCH[2]})) year=$((10#${BASH_REMATCH[3]}))
  if [ "$day" -lt 1 ] || [ "$day" -gt 31 ] || [ "$month" -lt 1 ] || [ "$month" -gt 12 ]; then
    echo "$name: $word: '$value' is no date of the form day-month-year (31-01-2020)" >&2
    exit 2
  fi
  if [ "$year" -lt 1 ]; then
    echo "$name: $word: '$value' is no date: there is no year 0" >&2
    exit 2
  fi
  last="$(date -u -d "$(printf '%04d-%02d-01' "$year" "$month") +1 month -1 day" +%-d)"
  if [ "$day" -gt "$last" ]; then
    echo "$name: $word: '$value' is no date: month $month of $year has $last days" >&2
    exit 2
  fi
}

# A count of parameter sets: a whole number (blanks around it and a sign
# allowed, as Python's int() reads it); -g draws at least one.
check_count() {
  local name="$1" word="$2" value="$3" plain digits
  plain="$(sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' <<< "$value")"
  if ! [[ "$plain" =~ ^[+-]?[0-9](_?[0-9])*$ ]]; then
    echo "$name: $word takes a whole number, not '$value'." >&2
    exit 2
  fi
  digits="${plain//[+_-]/}"
  # Past 18 digits the shell's arithmetic overflows: the program judges those.
  if [ "$word" = -g ] && { [[ "$plain" == -* ]] || { [ "${#digits}" -le 18 ] && [ "$((10#$digits))" -lt 1 ]; }; }; then
    echo "$name: -g $value: the number of parameter sets to draw must be at least 1." >&2
    exit 2
  fi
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
