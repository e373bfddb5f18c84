#!/usr/bin/env bash
# Whole-program figures of the backtester over a year of real hourly candles
# (BTC/USDT and eight coins), QuadReg with the sample's settings, -nof: one
# run on one thread (and once more with its protocols written), and 32 sets
# on one thread and on all cores with the speed-up and the CPU-time ratio.
# Prints wall time, CPU time and peak memory of each (the best of a few
# repetitions).
#   scripts/bench-backtest.sh [qzbacktest binary] [candle folder]
# The candle folder defaults to ../shared/data/real beside the source tree;
# without it the script says so and ends.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(realpath "${1:-$here/build/qzbacktest/qzbacktest}")"
data="${2:-$here/../shared/data/real}"
if [ ! -f "$data/usdt_btc_1h.csv" ]; then
  echo "no candles in $data: nothing measured"
  exit 0
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/data"
cp "$data"/*_1h.csv "$work/data/"
cores=$(nproc)

# The sample's configuration over the year, one interval, no knock-out by drawdown.
ini() {  # ini <sets> <threads>
  sed -e "s/^max_combinations = .*/max_combinations = $1/" \
      -e 's/^a_startdate = .*/a_startdate = 15-03-2020/' -e 's/^a_enddate = .*/a_enddate = 21-02-2021/' \
      -e '/^b_startdate = /d' -e '/^b_enddate = /d' \
      -e 's/^test_abort_at_maxdd = .*/test_abort_at_maxdd = 0.9/' \
      -e 's#^pairslist = .*#pairslist = eth/btc ltc/btc xrp/btc ada/btc xlm/btc bnb/btc dash/btc zec/btc#' \
      -e "s/^\[test\]/[test]\nthreads = $2/" "$here/sample/qzbacktest.ini"
}

# measure <label> <sets> <threads> <repetitions> [options]: prints and sets
# wall, cpu and rss; the options default to -nof
measure() {
  ini "$2" "$3" > "$work/bench.ini"
  wall="" cpu="" rss=""
  for _ in $(seq "$4"); do
    (cd "$work" && /usr/bin/time -f "%e %U %S %M" -o time.txt env TZ=UTC "$bin" -c bench.ini ${5--nof} > out.txt 2>&1) ||
      { cat "$work/out.txt"; exit 1; }
    read -r e u s m < "$work/time.txt"
    if [ -z "$wall" ] || awk -v a="$e" -v b="$wall" 'BEGIN { exit !(a < b) }'; then
      wall=$e cpu=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }') rss=$((m / 1024))
    fi
  done
  printf '%-28s %7.2f s wall %7.2f s CPU %5d MB\n' "$1" "$wall" "$cpu" "$rss"
}

measure "one run, 1 thread" 1 1 5
measure "one run with protocols" 1 1 3 ""
measure "32 sets, 1 thread" 32 1 1
wall1=$wall cpu1=$cpu
measure "32 sets, $cores threads" 32 "$cores" 2
awk -v w1="$wall1" -v c1="$cpu1" -v w="$wall" -v c="$cpu" \
  'BEGIN { printf "speed-up %.2fx, CPU time %.2f of one thread\n", w1 / w, c / c1 }'
