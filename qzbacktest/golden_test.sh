#!/usr/bin/env bash
# The backtester's output files against committed copies, byte for byte:
#  - a tiny QuadReg run (two sets over a few days of the sample's candles,
#    two intervals, protocols on, no archive): every file it writes;
#  - the sample run (sample/qzbacktest.ini): its result files, and the
#    protocols in its archive by their checksums.
# The one line that holds a wall-clock figure ("Backtest needed N secs") is
# left out of the comparison.
#   golden_test.sh <qzbacktest binary> <sample folder> <golden folder> [--update]
# --update writes the current outputs as the new golden copies.
set -euo pipefail
# The runs happen in a folder of their own: paths given relative to here
# are made absolute first.
bin="$(realpath "$1")"
sample="$(realpath "$2")"
golden="$(realpath -m "$3")"
update="${4:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export TZ=UTC

# Drops the wall-clock line from a protocol.
strip_clock() { LC_ALL=C sed -e 's/^Backtest needed [0-9]* secs\r\{0,1\}$/Backtest needed - secs/' "$1"; }

failed=0
compare() {  # compare <produced file> <golden file>
  if [ "$update" = "--update" ]; then
    mkdir -p "$(dirname "$2")"
    strip_clock "$1" > "$2"
  elif ! strip_clock "$1" | cmp -s - "$2"; then
    echo "differs from its golden copy: $2"
    strip_clock "$1" | diff "$2" - | head -20 || true
    failed=1
  fi
}

run_in() {  # run_in <folder> <ini>
  (cd "$1" && "$bin" -c "$2" > console.txt 2>&1) || { cat "$1/console.txt"; exit 1; }
}

# The tiny run.
mkdir -p "$work/tiny"
cp -r "$sample/data" "$work/tiny/"
sed -e 's/^max_combinations = .*/max_combinations = 2/' \
    -e 's/^a_startdate = .*/a_startdate = 08-09-2020/' -e 's/^a_enddate = .*/a_enddate = 11-09-2020/' \
    -e 's/^b_startdate = .*/b_startdate = 11-09-2020/' -e 's/^b_enddate = .*/b_enddate = 14-09-2020/' \
    -e 's/^zip_logcsv = .*/zip_logcsv = no/' "$sample/qzbacktest.ini" > "$work/tiny/tiny.ini"
run_in "$work/tiny" tiny.ini
produced=$(cd "$work/tiny" && ls qzbacktest*.csv qzbacktest*.log 2>/dev/null | grep -v '^qzbacktest.log$' || true)
[ -n "$produced" ] || { echo "the tiny run wrote no output files"; exit 1; }
if [ "$update" != "--update" ]; then
  expected=$(cd "$golden/tiny" && ls)
  if [ "$produced" != "$expected" ]; then
    echo "the tiny run's files differ from the golden list:"; diff <(echo "$expected") <(echo "$produced") || true
    failed=1
  fi
fi
for f in $produced; do compare "$work/tiny/$f" "$golden/tiny/$f"; done

# The sample run.
mkdir -p "$work/sample"
cp -r "$sample/data" "$sample/qzbacktest.ini" "$work/sample/"
run_in "$work/sample" qzbacktest.ini
mkdir -p "$work/sample/zip"
(cd "$work/sample/zip" && unzip -q ../qzbacktest.zip)
for f in qzbacktest_a_out.csv qzbacktest_b_out.csv qzbacktest_end_out.csv; do
  compare "$work/sample/zip/$f" "$golden/sample/$f"
done
compare "$work/sample/qzbacktest_end_out.csv" "$golden/sample/qzbacktest_end_out.csv"
# The run protocols (some megabytes) are kept as checksums.
(cd "$work/sample/zip" && for f in qzbacktest__*.csv qzbacktest__*.log; do
   printf '%s  %s\n' "$(strip_clock "$f" | sha256sum | cut -d' ' -f1)" "$f"
 done) > "$work/sample/protocols.sha256"
compare "$work/sample/protocols.sha256" "$golden/sample/protocols.sha256"

[ "$failed" = 0 ] || exit 1
echo "ok"
