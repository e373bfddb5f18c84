#!/usr/bin/env bash
# Whole-program figures of the backtester, printed in one run:
#  - reading the nine candle files (qzbacktest_benchmark's loading benchmarks);
#  - QuadReg with the sample's settings over the year, -nof: one run on one
#    thread (and once more with its protocols written), 32 sets on one thread
#    and on all cores with the speed-up and the CPU-time ratio;
#  - a rebalancing run (the rebalancing sample's settings, one set) over 3, 6
#    and 11 months with buy checks every 4 h, and over 11 months hourly;
#  - the quadratic trend search of MA3 beside QuadReg's at window lengths up
#    to 100, 400 and 800 (qzstrat_ma3_benchmark, qzstrat_quadreg_benchmark).
# The runs go over the real candles (BTC/USDT and eight coins) when they are
# there, and always over generated candles of the same size and form.
# Prints wall time, CPU time and peak memory of each run (the best of a few
# repetitions).
#   scripts/bench-backtest.sh [qzbacktest binary] [real candle folder]
# The binary defaults to build/qzbacktest/qzbacktest, the benchmarks are
# taken from the same build folder; the candle folder defaults to
# ../shared/data/real beside the source tree.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(realpath "${1:-$here/build/qzbacktest/qzbacktest}")"
build="$(dirname "$(dirname "$bin")")"
real="${2:-$here/../shared/data/real}"
bench="$build/qzbacktest/qzbacktest_benchmark"
ma3bench="$build/qzstrat_ma3/qzstrat_ma3_benchmark"
quadregbench="$build/qzstrat_quadreg/qzstrat_quadreg_benchmark"
work="$(mktemp -d)"
# The candle reader lower-cases the whole path: a lower-case folder name.
generated="/tmp/qzbench-generated-$$"
trap 'rm -rf "$work" "$generated"' EXIT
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

# The rebalancing sample's configuration from 15-03-2020, one set.
rebal_ini() {  # rebal_ini <end date> <buy check>
  sed -e 's/^max_combinations = .*/max_combinations = 1/' \
      -e 's/^a_startdate = .*/a_startdate = 15-03-2020/' -e "s/^a_enddate = .*/a_enddate = $1/" \
      -e '/^b_startdate = /d' -e '/^b_enddate = /d' \
      -e 's/^test_abort_at_maxdd = .*/test_abort_at_maxdd = 0.9/' \
      -e "s/^check_every4buy = .*/check_every4buy = $2/" "$here/sample/qzbacktest_rebal.ini"
}

# measure <label> <ini text> <repetitions> [options]: prints and sets wall,
# cpu and rss; the options default to -nof
measure() {
  printf '%s\n' "$2" > "$work/bench.ini"
  wall="" cpu="" rss=""
  for _ in $(seq "$3"); do
    (cd "$work" && /usr/bin/time -f "%e %U %S %M" -o time.txt env TZ=UTC "$bin" -c bench.ini ${4--nof} > out.txt 2>&1) ||
      { cat "$work/out.txt"; exit 1; }
    read -r e u s m < "$work/time.txt"
    if [ -z "$wall" ] || awk -v a="$e" -v b="$wall" 'BEGIN { exit !(a < b) }'; then
      wall=$e cpu=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }') rss=$((m / 1024))
    fi
  done
  printf '  %-30s %7.2f s wall %7.2f s CPU %5d MB\n' "$1" "$wall" "$cpu" "$rss"
}

# runs <candle folder>: every whole-program figure over these candles
runs() {
  rm -rf "$work/data"
  mkdir "$work/data"
  cp "$1"/*_1h.csv "$work/data/"
  measure "one run, 1 thread" "$(ini 1 1)" 5
  measure "one run with protocols" "$(ini 1 1)" 3 ""
  measure "32 sets, 1 thread" "$(ini 32 1)" 1
  local wall1=$wall cpu1=$cpu
  measure "32 sets, $cores threads" "$(ini 32 "$cores")" 2
  awk -v w1="$wall1" -v c1="$cpu1" -v w="$wall" -v c="$cpu" \
    'BEGIN { printf "  speed-up %.2fx, CPU time %.2f of one thread\n", w1 / w, c / c1 }'
  measure "rebal 3 months, 4 h" "$(rebal_ini 15-06-2020 4h)" 3
  measure "rebal 6 months, 4 h" "$(rebal_ini 15-09-2020 4h)" 2
  measure "rebal 11 months, 4 h" "$(rebal_ini 15-02-2021 4h)" 1
  measure "rebal 11 months, hourly" "$(rebal_ini 15-02-2021 1h)" 1
}

# benchmark <binary> <filter> [environment]: the benchmark lines only
benchmark() {
  if [ ! -x "$1" ]; then
    echo "  (no $(basename "$1") in $build: built with -DQZ_BENCHMARKS=ON)"
    return
  fi
  env "${@:3}" "$1" --benchmark_filter="$2" 2>/dev/null | grep '^BM_' | sed 's/^/  /' || true
}

echo "candle loading (nine files of 8,700 rows: read, converted, placed)"
mkdir -p "$generated"
benchmark "$bench" 'BM_LoadGeneratedCandles' "QZ_GENERATED_CANDLES=$generated"
if [ -f "$real/usdt_btc_1h.csv" ]; then benchmark "$bench" 'BM_LoadRealCandles' "QZ_REAL_CANDLES=$real"; fi

echo "quadratic trend search at window lengths up to 100, 400, 800: MA3 beside QuadReg"
echo " MA3"
benchmark "$ma3bench" '^BM_checktrend_quad/'
echo " QuadReg"
benchmark "$quadregbench" '^BM_checktrend_quad/'

if [ -f "$real/usdt_btc_1h.csv" ]; then
  echo "real candles ($real)"
  runs "$real"
else
  echo "no real candles in $real: only the generated ones"
fi
if [ -f "$generated/usdt_btc_1h.csv" ]; then
  echo "generated candles of the same size"
  runs "$generated"
fi
