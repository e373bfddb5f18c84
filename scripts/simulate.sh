#!/usr/bin/env bash
# Runs the bot's seeded simulation (simulation/driver.h) over a range of
# seeds, side by side, outside the tests: a hunt for the seed that breaks
# one of the trader's invariants.
#   scripts/simulate.sh --seeds 1-5000 [--venue binance|kucoin|both] [--hours N]
#                       [--faults every,-kill] [--jobs N] [--shrink] [--build DIR]
# Each seed is one process of build/simulation/qzsimulate (built beforehand:
# ninja -C build qzsimulate). As the runs end it shows its progress (runs
# done of runs asked, about every twentieth of them) and each failing run at
# once with its first violations and the command that runs it again. At the
# end it prints every failing seed's violations and that command (with
# --shrink: the smallest run that still breaks the same invariant, and the
# kinds of fault it needs), then the figures: the seeds and exchanges that
# ran, simulated weeks, faults played by kind, what was allowed and counted,
# wall time.
# --faults every (the default) plays every kind, also those a plain "all"
# leaves off (simulation/fault_kinds.h: named_only). Exits 1 when a seed failed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seeds="" venue="both" hours=336 faults="every" jobs=4 shrink="" build="$root/build"
# shellcheck source=scripts/lib/usage.sh
. "$root/scripts/lib/usage.sh"
if help_asked "$@"; then
  script_usage "${BASH_SOURCE[0]}"
  exit 0
fi
usage() {
  sed -n '5,6p' "${BASH_SOURCE[0]}" | sed 's/^# //' >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --seeds) seeds="${2:?}"; shift 2 ;;
    --venue) venue="${2:?}"; shift 2 ;;
    --hours) hours="${2:?}"; shift 2 ;;
    --faults) faults="${2:?}"; shift 2 ;;
    --jobs) jobs="${2:?}"; shift 2 ;;
    --build) build="${2:?}"; shift 2 ;;
    --shrink) shrink="--shrink"; shift ;;
    *) usage ;;
  esac
done
[ -n "$seeds" ] || usage
case "$venue" in
  both) venues="binance kucoin" ;;
  binance|kucoin) venues="$venue" ;;
  *) usage ;;
esac
first="${seeds%-*}" last="${seeds#*-}"
[[ "$first" =~ ^[0-9]+$ && "$last" =~ ^[0-9]+$ ]] || usage
tool="$build/simulation/qzsimulate"
[ -x "$tool" ] || { echo "simulate.sh: $tool not built (ninja -C $build qzsimulate)" >&2; exit 2; }

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
# A copy of the program and of the build's libraries it loads: a build while
# the hunt runs does not pull them from under it (the program's search path
# for libraries gives way to LD_LIBRARY_PATH).
mkdir -p "$out/lib"
cp "$tool" "$out/qzsimulate"
{ ldd "$tool" 2> /dev/null || true; } | awk -v b="$(realpath "$build")/" 'index($3, b) == 1 { print $3 }' |
  xargs -r cp -t "$out/lib"
export LD_LIBRARY_PATH="$out/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
tool="$out/qzsimulate"
# What ran, for the first and the last line: "seeds 1-20 on binance and kucoin".
ran="seeds $first-$last on ${venues// / and }"
total=$(( (last - first + 1) * $(wc -w <<< "$venues") ))
echo "simulate.sh: $total runs, $ran, $hours hours each, faults $faults, $jobs at a time"
started=$(date +%s)
# Each run tells its end on one line ("ok binance 7", "failed kucoin 9"), a
# write short enough to stay whole among the others'.
for v in $venues; do
  for ((s = first; s <= last; ++s)); do echo "$s $v"; done
done | xargs -P "$jobs" -n 2 sh -c \
  'TZ=UTC "$0" --seed "$5" --venue "$6" --hours "$1" --faults "$2" $3 > "$4/$6-$5.txt" 2>&1
   if grep -q "^ok: " "$4/$6-$5.txt"; then echo "ok $6 $5"; else echo "failed $6 $5"; fi' \
  "$tool" "$hours" "$faults" "$shrink" "$out" | {
  done_runs=0 failed_runs=0 step=$(( total / 20 > 0 ? total / 20 : 1 ))
  while read -r state v s; do
    done_runs=$((done_runs + 1))
    if [ "$state" = failed ]; then
      failed_runs=$((failed_runs + 1))
      echo "[$done_runs/$total] seed $s on $v failed:"
      grep -E '^seed [0-9]+ at |^run it again' "$out/$v-$s.txt" | head -n 4 | sed 's/^/  /' ||
        tail -n 3 "$out/$v-$s.txt" | sed 's/^/  /'
    elif [ $((done_runs % step)) -eq 0 ] || [ "$done_runs" -eq "$total" ]; then
      echo "[$done_runs/$total] runs done, $failed_runs failed"
    fi
  done
}
wall=$(( $(date +%s) - started ))

runs=0 failed=0
for f in "$out"/*-*.txt; do
  runs=$((runs + 1))
  if ! grep -q '^ok: ' "$f"; then
    failed=$((failed + 1))
    echo "---- $(basename "$f" .txt)"
    cat "$f"
  fi
done
echo "----"
awk -v runs="$runs" -v failed="$failed" -v hours="$hours" -v wall="$wall" -v ran="$ran" '
  /^ok: seed |^seed [0-9]+ on / {
    if (match($0, /faults [^;,]*(;|, [0-9.]+ s)/)) {
      n = split(substr($0, RSTART + 7, RLENGTH - 7), kinds, " ")
      for (i = 1; i <= n; ++i) if (split(kinds[i], kv, "=") == 2) faults[kv[1]] += kv[2] + 0
    }
    if (match($0, /allowed [^,]*: [0-9]+(, [^,]*: [0-9]+)*/)) {
      m = split(substr($0, RSTART + 8, RLENGTH - 8), parts, ", ")
      for (i = 1; i <= m; ++i) if (split(parts[i], kv, ": ") == 2) allowed[kv[1]] += kv[2] + 0
    }
  }
  END {
    printf "%s: %d runs (%d failed), %.1f simulated weeks, %d s wall time\n", ran, runs, failed, runs * hours / 168.0, wall
    line = "faults played:"
    for (k in faults) line = line " " k "=" faults[k]
    print line
    line = "allowed and counted:"
    for (k in allowed) line = line " " k "=" allowed[k]
    print line
  }' "$out"/*-*.txt
[ "$failed" -eq 0 ]
