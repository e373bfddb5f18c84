#!/usr/bin/env bash
# Whole-program figures of the backtester, printed in one run:
#  - reading the nine candle files (qzbacktest_benchmark's loading benchmarks);
#  - the quadratic trend search of MA3 beside QuadReg's at window lengths up
#    to 100, 400 and 800 (qzstrat_ma3_benchmark, qzstrat_quadreg_benchmark);
#  - QuadReg with the sample's settings over the year and nine pairs, -nof:
#    one run on one thread, as a multiple of its floor, and once more with
#    its protocols written; 32 sets on one thread and on all cores, the
#    speed-up, and 32 sets on all cores with their protocols;
#  - a rebalancing run (the rebalancing sample's settings, one set) over 3, 6
#    and 11 months with buy checks every 4 h, and over 11 months hourly;
#  - one QuadReg run over 30 pairs and three years, -nof, as a multiple of
#    its floor;
#  - the grid's start over the real candles: 10^4, 10^5 and 10^6 sets of a
#    grid of 64 million combinations drawn into a parameter file (-g), and
#    a run up to its first finished set (drawn, written and read back), each
#    once, with its time and peak memory; --grid measures only these.
# The year's runs go over the real candles (BTC/USDT and eight coins) when
# they are there, and always over generated candles of the same size and
# form (qzbacktest_candles); the three years are generated.
#
# The floor of a run is what any program spends that reads the same candle
# files and fits the same windows: qzbacktest_floor (qzbacktest/bench/), an
# empty process, then the files read whole and parsed into one table, then
# also the least-squares arithmetic of every trend search the run makes. The
# searches are counted once, in a run of its own with the census library
# preloaded (libqzbacktest_fit_census.so); the floor's three processes are
# timed in the same turns as the run.
#
# Each figure is the best wall time and the best CPU time (user + system) of
# a few repetitions, with the peak memory. With --against <other qzbacktest>
# the other build runs the same configurations in alternate turns with this
# one, and each line shows both and the ratio new/old (below 1: the new
# build is faster); its benchmarks are taken from its own build folder.
# Other programs on the machine move every figure: the load average is
# printed at the start and at the end.
#   scripts/bench-backtest.sh [--against <other qzbacktest>] [--grid] [qzbacktest binary] [real candle folder]
# The binary defaults to build/qzbacktest/qzbacktest; the benchmarks, the
# floor, the candle generator and the census library are taken from the same
# build folder (configured with -DQZ_BENCHMARKS=ON); the candle folder
# defaults to ../shared/data/real beside the source tree.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=scripts/lib/usage.sh
. "$here/scripts/lib/usage.sh"
against=""
grid_only=""
positional=()
while [ $# -gt 0 ]; do
  case "$1" in
    --against)
      [ $# -ge 2 ] || { echo "--against needs a qzbacktest binary" >&2; exit 2; }
      against="$(realpath "$2")"
      shift 2
      ;;
    --grid)
      grid_only=yes
      shift
      ;;
    -h | --help)
      script_usage "$0"
      exit 0
      ;;
    *)
      positional+=("$1")
      shift
      ;;
  esac
done
bin="$(realpath "${positional[0]:-$here/build/qzbacktest/qzbacktest}")"
real="${positional[1]:-$here/../shared/data/real}"
# The build folder of a qzbacktest binary.
build_of() { dirname "$(dirname "$1")"; }
build="$(build_of "$bin")"
floor="$build/qzbacktest/qzbacktest_floor"
candles="$build/qzbacktest/qzbacktest_candles"
census_lib="$build/qzbacktest/libqzbacktest_fit_census.so"
for tool in "$bin" "$floor" "$candles" "$census_lib" ${against:+"$against"}; do
  [ -e "$tool" ] || { echo "no $tool (the floor, the generator and the census come with -DQZ_BENCHMARKS=ON)" >&2; exit 1; }
done
work="$(mktemp -d)"
# The candle reader lower-cases the whole path: lower-case folder names.
generated="/tmp/qzbench-generated-$$"
generated30="/tmp/qzbench-generated30-$$"
trap 'rm -rf "$work" "$generated" "$generated30"' EXIT
cores=$(nproc)
real_pairs="eth/btc ltc/btc xrp/btc ada/btc xlm/btc bnb/btc dash/btc zec/btc"

# QuadReg with the sample's configuration from 15-03-2020, one interval, no
# knock-out by drawdown.
ini() {  # ini <sets> <threads> <pairs> <end date>
  sed -e "s/^max_combinations = .*/max_combinations = $1/" \
      -e 's/^a_startdate = .*/a_startdate = 15-03-2020/' -e "s/^a_enddate = .*/a_enddate = $4/" \
      -e '/^b_startdate = /d' -e '/^b_enddate = /d' \
      -e 's/^test_abort_at_maxdd = .*/test_abort_at_maxdd = 0.9/' \
      -e "s#^pairslist = .*#pairslist = $3#" \
      -e "s/^\[test\]/[test]\nthreads = $2/" "$here/sample/qzbacktest.ini"
}
year_ini() { ini "$1" "$2" "$real_pairs" 21-02-2021; }  # year_ini <sets> <threads>

# QuadReg's sample grid widened to 64 million combinations (six keys of ten
# candidates each), <sets> of them drawn, one week from 15-03-2020, one
# thread: the grid's start.
grid_ini() {  # grid_ini <sets>
  local key first step values
  ini "$1" 1 "$real_pairs" 22-03-2020 | while IFS= read -r line; do
    key=${line%% =*}
    case "$key" in
      bull_trend_buy) first=0.30 step=0.01 ;;
      bull_trend_sell) first=0.05 step=0.01 ;;
      side_trend_buy) first=0.40 step=0.01 ;;
      side_trend_sell) first=0.10 step=0.01 ;;
      sl_loss) first=-5 step=-1 ;;
      sl_factor) first=1.5 step=0.1 ;;
      *) printf '%s\n' "$line"; continue ;;
    esac
    values=$(awk -v f="$first" -v s="$step" 'BEGIN { for (i = 0; i < 10; ++i) printf "%s%g", (i ? " " : ""), f + i * s }')
    printf '%s = %s\n' "$key" "$values"
  done
}

# started <binary> <options...>: runs it in $work on bench.ini until its
# first run is done ("Run A-0000 ..." on the console: the sets are drawn,
# written and read back) or it ends, then stops it with SIGTERM; sets wall
# (seconds to that point) and rss (peak MB).
started() {
  local begin pid
  begin=$(date +%s.%N)
  (cd "$work" && exec env TZ=UTC /usr/bin/time -f %M -o rss.txt "$@" > out.txt 2>&1) &
  pid=$!
  until grep -q '^Run A-' "$work/out.txt" 2> /dev/null || ! kill -0 "$pid" 2> /dev/null; do sleep 0.2; done
  wall=$(awk -v b="$begin" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - b }')
  # The program's own pid is the child of /usr/bin/time.
  pkill -TERM -P "$pid" 2> /dev/null || true
  wait "$pid" 2> /dev/null || true
  rss=$(($(tail -1 "$work/rss.txt") / 1024))
}

# grid_starts: the grid's start for 10^4, 10^5 and 10^6 sets: drawing them
# into a parameter file (-g), and a run up to its first finished run.
grid_starts() {
  local sets b
  for sets in 10000 100000 1000000; do
    grid_ini "$sets" > "$work/bench.ini"
    for b in "$bin" ${against:+"$against"}; do
      timed env TZ=UTC "$b" -c bench.ini -g "$sets"
      local gen
      gen=$(printf '%7.1f s %6d MB' "$wall" "$rss")
      started "$b" -c bench.ini -nof
      printf '  %-8s %7d sets: -g %s | run to its first set %7.1f s %6d MB\n' \
        "$([ "$b" = "$bin" ] && echo new || echo old)" "$sets" "$gen" "$wall" "$rss"
    done
  done
}

# The rebalancing sample's configuration from 15-03-2020, one set.
rebal_ini() {  # rebal_ini <end date> <buy check>
  sed -e 's/^max_combinations = .*/max_combinations = 1/' \
      -e 's/^a_startdate = .*/a_startdate = 15-03-2020/' -e "s/^a_enddate = .*/a_enddate = $1/" \
      -e '/^b_startdate = /d' -e '/^b_enddate = /d' \
      -e 's/^test_abort_at_maxdd = .*/test_abort_at_maxdd = 0.9/' \
      -e "s/^check_every4buy = .*/check_every4buy = $2/" "$here/sample/qzbacktest_rebal.ini"
}

# timed <command...>: runs it in $work and sets wall and cpu (seconds, user +
# system) and rss (MB); a command that fails ends the script with its output.
timed() {
  if ! (cd "$work" && TIMEFORMAT='%3R %3U %3S' &&
        { time /usr/bin/time -f %M -o rss.txt "$@" > out.txt 2>&1; } 2> time.txt); then
    cat "$work/out.txt"
    echo "failed: $*" >&2
    exit 1
  fi
  local u s
  read -r wall u s < "$work/time.txt"
  cpu=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.3f", u + s }')
  rss=$(($(tail -1 "$work/rss.txt") / 1024))
}

# The best wall and CPU time of each kind of process of a measurement.
declare -A best_wall best_cpu peak_rss
less() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
keep() {  # keep <name>: after timed
  if [ -z "${best_wall[$1]:-}" ] || less "$wall" "${best_wall[$1]}"; then best_wall[$1]=$wall; fi
  if [ -z "${best_cpu[$1]:-}" ] || less "$cpu" "${best_cpu[$1]}"; then best_cpu[$1]=$cpu; fi
  peak_rss[$1]=$rss
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
figure() {  # figure <name>: wall, CPU and memory as one text
  printf '%7.3f s wall %7.3f s CPU %5d MB' "${best_wall[$1]}" "${best_cpu[$1]}" "${peak_rss[$1]}"
}

# census <ini text>: counts the trend searches of one run of $bin into
# $work/census.txt (the floor's fits) and prints their number.
census() {
  printf '%s\n' "$1" > "$work/bench.ini"
  rm -f "$work/census.txt"
  timed env QZ_FIT_CENSUS="$work/census.txt" LD_PRELOAD="$census_lib" TZ=UTC "$bin" -c bench.ini -nof
  if [ ! -s "$work/census.txt" ]; then
    echo "the census saw no trend search of $bin: the floor would leave the fits out" >&2
    exit 1
  fi
  awk '{ searches += $5; windows += $4 * $5; rows += ($2 + ($4 - 1) * $3) * $5 }
       END { printf "  the run'\''s trend searches: %d, fitting %d windows over %d rows\n", searches, windows, rows }' \
    "$work/census.txt"
}

# measure <label> <ini text> <repetitions> <options> [floor]: the runs of
# $bin and, in alternate turns, of $against, with the options (-nof or
# none); with "floor" also the floor's three processes over the candles in
# $work/data in the same turns (after census), and the run's multiples of
# the floor. Leaves the best times in best_wall and best_cpu.
measure() {
  printf '%s\n' "$2" > "$work/bench.ini"
  best_wall=() best_cpu=() peak_rss=()
  local files=("$work"/data/*_1h.csv) turn
  for turn in $(seq "$3"); do
    # Each build goes first in every other turn: neither always meets the
    # caches the other warmed, or the machine's load as the other left it.
    if [ -n "$against" ] && [ $((turn % 2)) = 0 ]; then
      # shellcheck disable=SC2086 # the options are words or nothing
      timed env TZ=UTC "$against" -c bench.ini $4 && keep old
    fi
    # shellcheck disable=SC2086
    timed env TZ=UTC "$bin" -c bench.ini $4 && keep new
    if [ -n "$against" ] && [ $((turn % 2)) = 1 ]; then
      # shellcheck disable=SC2086
      timed env TZ=UTC "$against" -c bench.ini $4 && keep old
    fi
    if [ "${5:-}" = floor ]; then
      timed "$floor" && keep empty
      timed "$floor" "${files[@]}" && keep read
      timed "$floor" --fits "$work/census.txt" "${files[@]}" && keep floor
    fi
  done
  if [ "${5:-}" = floor ]; then
    printf '  floor: empty process           %s\n' "$(figure empty)"
    printf '         + the files parsed      %s\n' "$(figure read)"
    printf '         + the fits: the floor   %s\n' "$(figure floor)"
  fi
  if [ -n "$against" ]; then
    printf '  %-30s %s | old %s | new/old %s wall %s CPU\n' "$1" "$(figure new)" "$(figure old)" \
      "$(ratio "${best_wall[new]}" "${best_wall[old]}")" "$(ratio "${best_cpu[new]}" "${best_cpu[old]}")"
  else
    printf '  %-30s %s\n' "$1" "$(figure new)"
  fi
  if [ "${5:-}" = floor ]; then
    printf '  %-30s %6sx wall %6sx CPU' "  as multiples of the floor" \
      "$(ratio "${best_wall[new]}" "${best_wall[floor]}")" "$(ratio "${best_cpu[new]}" "${best_cpu[floor]}")"
    if [ -n "$against" ]; then
      printf ' | old %sx wall %sx CPU' \
        "$(ratio "${best_wall[old]}" "${best_wall[floor]}")" "$(ratio "${best_cpu[old]}" "${best_cpu[floor]}")"
    fi
    printf '\n'
  fi
}

use_candles() {  # use_candles <folder>: its candle files into $work/data
  rm -rf "$work/data"
  mkdir "$work/data"
  cp "$1"/*_1h.csv "$work/data/"
}

# runs <candle folder>: every figure of the year over these candles
runs() {
  use_candles "$1"
  census "$(year_ini 1 1)"
  measure "one run, 1 thread, -nof" "$(year_ini 1 1)" 5 -nof floor
  measure "one run with protocols" "$(year_ini 1 1)" 4 ""
  measure "32 sets, 1 thread, -nof" "$(year_ini 32 1)" 2 -nof
  local wall1_new=${best_wall[new]} cpu1_new=${best_cpu[new]} wall1_old=${best_wall[old]:-} cpu1_old=${best_cpu[old]:-}
  measure "32 sets, $cores threads, -nof" "$(year_ini 32 "$cores")" 2 -nof
  printf '  speed-up 1 -> %d threads         %5sx, CPU time %s of one thread' "$cores" \
    "$(ratio "$wall1_new" "${best_wall[new]}")" "$(ratio "${best_cpu[new]}" "$cpu1_new")"
  if [ -n "$against" ]; then
    printf ' | old %sx, CPU time %s' "$(ratio "$wall1_old" "${best_wall[old]}")" "$(ratio "${best_cpu[old]}" "$cpu1_old")"
  fi
  printf '\n'
  measure "32 sets, $cores threads, protocols" "$(year_ini 32 "$cores")" 3 ""
  measure "rebal 3 months, 4 h" "$(rebal_ini 15-06-2020 4h)" 4 -nof
  measure "rebal 6 months, 4 h" "$(rebal_ini 15-09-2020 4h)" 3 -nof
  measure "rebal 11 months, 4 h" "$(rebal_ini 15-02-2021 4h)" 3 -nof
  measure "rebal 11 months, hourly" "$(rebal_ini 15-02-2021 1h)" 3 -nof
}

# benchmark <binary> <filter> [environment]: the benchmark lines only
benchmark() {
  if [ ! -x "$1" ]; then
    echo "  (no $(basename "$1") in $(dirname "$(dirname "$1")"): built with -DQZ_BENCHMARKS=ON)"
    return
  fi
  env "${@:3}" "$1" --benchmark_filter="$2" 2>/dev/null | grep '^BM_' | sed 's/^/  /' || true
}
# benchmarks <path in a build folder> <filter> [environment]: this build's
# lines, then the other build's
benchmarks() {
  if [ -n "$against" ]; then echo "  new"; fi
  benchmark "$build/$1" "${@:2}"
  if [ -n "$against" ]; then
    echo "  old"
    benchmark "$(build_of "$against")/$1" "${@:2}"
  fi
}

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) on $cores cores (other programs move every figure)"
echo "this build: $bin"
if [ -n "$against" ]; then echo "old build:  $against"; fi

if [ -n "$grid_only" ]; then
  [ -f "$real/usdt_btc_1h.csv" ] || { echo "the grid's start needs the real candles: none in $real" >&2; exit 1; }
  echo "the grid's start (a grid of 64 million combinations; time and peak memory)"
  use_candles "$real"
  grid_starts
  echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

echo "candle loading (nine files of 8,700 rows: read, converted, placed)"
benchmarks qzbacktest/qzbacktest_benchmark 'BM_LoadGeneratedCandles'
if [ -f "$real/usdt_btc_1h.csv" ]; then
  benchmarks qzbacktest/qzbacktest_benchmark 'BM_LoadRealCandles' "QZ_REAL_CANDLES=$real"
fi

echo "quadratic trend search at window lengths up to 100, 400, 800: MA3 beside QuadReg"
echo " MA3"
benchmarks qzstrat_ma3/qzstrat_ma3_benchmark '^BM_checktrend_quad/'
echo " QuadReg"
benchmarks qzstrat_quadreg/qzstrat_quadreg_benchmark '^BM_checktrend_quad/'

if [ -f "$real/usdt_btc_1h.csv" ]; then
  echo "real candles ($real)"
  runs "$real"
else
  echo "no real candles in $real: only the generated ones"
fi
mkdir -p "$generated"
"$candles" "$generated" 9 8700 > /dev/null
echo "generated candles of the same size"
runs "$generated"

mkdir -p "$generated30"
pairs30=$("$candles" "$generated30" 30 26280 | grep -v '^BTC/USDT$' | tr 'A-Z' 'a-z' | paste -sd' ' -)
echo "generated candles: 30 pairs over three years (26,280 rows each)"
use_candles "$generated30"
census "$(ini 1 1 "$pairs30" 21-02-2023)"
measure "one run, 1 thread, -nof" "$(ini 1 1 "$pairs30" 21-02-2023)" 5 -nof floor

if [ -f "$real/usdt_btc_1h.csv" ]; then
  echo "the grid's start (a grid of 64 million combinations; time and peak memory)"
  use_candles "$real"
  grid_starts
fi

echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
