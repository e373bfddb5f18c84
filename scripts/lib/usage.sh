# shellcheck shell=bash
# What a script answers to -h or --help: its opening comment (the lines
# between "#!" and "set -euo pipefail"), which says what it does and the
# words it takes, on standard output.
#   script_usage "${BASH_SOURCE[0]}"
script_usage() {
  sed -n '2,/^set -euo/p' "$1" | sed -e '$d' -e 's/^# \{0,1\}//'
}

# For a script that takes no words: -h or --help prints its usage (status 0)
# and any other word is refused (status 2), before anything is installed,
# built or written.
#   takes_no_words "${BASH_SOURCE[0]}" "$@"
takes_no_words() {
  takes_flags "$1" "" "${@:2}"
}

# The same for a script that takes only the flags named (none with a value).
#   takes_flags "${BASH_SOURCE[0]}" "--programs" "$@"
takes_flags() {
  local script="$1" flags="$2" word
  shift 2
  if help_asked "$@"; then
    script_usage "$script"
    exit 0
  fi
  for word in "$@"; do
    [[ -n "$flags" && " $flags " == *" $word "* ]] && continue
    echo "$(basename "$script"): unknown word '$word' (-h tells what it does; it takes ${flags:-no words})" >&2
    exit 2
  done
}

# True when -h or --help is among the words.
#   if help_asked "$@"; then script_usage "${BASH_SOURCE[0]}"; exit 0; fi
help_asked() {
  local word
  for word in "$@"; do
    case "$word" in -h | --help) return 0 ;; esac
  done
  return 1
}
