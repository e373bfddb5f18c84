#!/usr/bin/env bash
# Checks that every C++ file the repository tracks is laid out as .clang-format
# says; fails naming the files that differ. Changes nothing.
#   scripts/check-format.sh          check
#   scripts/check-format.sh --fix    rewrite the files that differ in place
#   scripts/check-format.sh -h       this text
# Environment: QZ_CLANG_FORMAT (the clang-format to use, default clang-format-14:
# another version lays some lines out differently).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib/usage.sh
. "$root/scripts/lib/usage.sh"
if help_asked "$@"; then
  script_usage "${BASH_SOURCE[0]}"
  exit 0
fi
case "$*" in
  "" | --fix) ;;
  *) echo "usage: scripts/check-format.sh [--fix]" >&2; exit 2 ;;
esac
"$root/scripts/setup.sh"
fmt="${QZ_CLANG_FORMAT:-clang-format-14}"
command -v "$fmt" >/dev/null || { echo "check-format.sh: $fmt not found" >&2; exit 1; }
cd "$root"
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 32 "$fmt" -i
  exit 0
fi
# clang-format names each differing place "FILE:LINE:COL: warning: ..." and
# still exits 0; an error of its own (a file it cannot read, a bad
# .clang-format) is a non-zero exit status and fails the check.
report="$(mktemp)"
trap 'rm -f "$report"' EXIT
status=0
printf '%s\0' "${files[@]}" | xargs -0 "$fmt" --dry-run 2>"$report" || status=$?
if [ "$status" -ne 0 ]; then
  grep -v '^ ' "$report" | grep -iv 'warning' >&2 || true
  echo "check-format.sh: $fmt failed (exit status $status)" >&2
  exit 1
fi
mapfile -t differ < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: .*\[-Wclang-format-violations\]$/\1/p' "$report" | sort -u)
if [ ${#differ[@]} -ne 0 ]; then
  echo "check-format.sh: ${#differ[@]} of ${#files[@]} C++ files differ from .clang-format:" >&2
  printf '  %s\n' "${differ[@]}" >&2
  echo "Lay them out with: scripts/check-format.sh --fix" >&2
  exit 1
fi
echo "check-format.sh: ${#files[@]} C++ files laid out as .clang-format says"
