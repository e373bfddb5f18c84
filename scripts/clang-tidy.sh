#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy) over the project's own sources with
# the compile commands of a build folder; any finding fails the run.
#   scripts/clang-tidy.sh              every source file
#   scripts/clang-tidy.sh FILE...      these files (paths from the root)
#   scripts/clang-tidy.sh --changed REF  the sources changed since REF (with
#                                      the project headers they include)
#   scripts/clang-tidy.sh -h           this text
# Environment: QZ_BUILD_DIR (a configured build folder, default build/; it is
# configured here if it has no compile_commands.json), QZ_TIDY_JOBS (files
# checked at once, default the number of cores).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QZ_BUILD_DIR:-$root/build}"
jobs="${QZ_TIDY_JOBS:-$(nproc)}"
tidy=clang-tidy-14
# shellcheck source=scripts/lib/usage.sh
. "$root/scripts/lib/usage.sh"
case "${1:-}" in
  -h | --help)
    script_usage "${BASH_SOURCE[0]}"
    exit 0
    ;;
  --changed) ;;
  -*)
    script_usage "${BASH_SOURCE[0]}" >&2
    exit 2
    ;;
esac
"$root/scripts/setup.sh"
if [ ! -f "$build/compile_commands.json" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# The headers the build writes (the build's commit), which a cleaned build
# folder no longer holds.
cmake --build "$build" --target qz_build_version >/dev/null
cd "$root"
# The sources the build compiles, relative to the root; headers are checked
# as the sources include them (HeaderFilterRegex in .clang-tidy).
mapfile -t known < <(python3 - "$build/compile_commands.json" "$root" <<'PY'
import json, os, sys
root = sys.argv[2]
for f in sorted({os.path.relpath(e["file"], root) for e in json.load(open(sys.argv[1]))}):
    if not f.startswith(".."):
        print(f)
PY
)
case "${1:-}" in
  --changed)
    [ $# -eq 2 ] || { echo "usage: scripts/clang-tidy.sh --changed REF" >&2; exit 2; }
    git rev-parse -q --verify "$2^{commit}" >/dev/null || { echo "clang-tidy.sh: no commit '$2'" >&2; exit 2; }
    mapfile -t changed < <(git diff --name-only "$2" -- '*.cpp')
    declare -A compiled=()
    for f in "${known[@]}"; do compiled["$f"]=1; done
    files=()
    for f in "${changed[@]}"; do
      if [ -n "${compiled[$f]:-}" ]; then files+=("$f"); fi
    done
    ;;
  "")
    files=("${known[@]}")
    ;;
  *)
    files=("$@")
    ;;
esac
if [ ${#files[@]} -eq 0 ]; then
  echo "clang-tidy.sh: no source to check"
  exit 0
fi
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
status=0
printf '%s\n' "${files[@]}" |
  xargs -P "$jobs" -I{} sh -c '"$0" -p "$1" --quiet --warnings-as-errors="*" "$2" >"$3/$(echo "$2" | tr / _).log" 2>&1' \
    "$tidy" "$build" {} "$out" || status=$?
# Each finding once (a header's finding is reported by every source that includes it).
findings="$(cat "$out"/*.log | grep -E '^[^ ].*:[0-9]+:[0-9]+: (warning|error): ' | sort -u || true)"
if [ "$status" -ne 0 ] || [ -n "$findings" ]; then
  if [ -n "$findings" ]; then
    echo "$findings" >&2
    echo "clang-tidy.sh: $(echo "$findings" | wc -l) findings in ${#files[@]} files" >&2
  else
    cat "$out"/*.log >&2
    echo "clang-tidy.sh: $tidy failed (exit status $status)" >&2
  fi
  exit 1
fi
echo "clang-tidy.sh: ${#files[@]} files, no findings"
