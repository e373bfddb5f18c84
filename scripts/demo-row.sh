#!/usr/bin/env bash
# A ranked backtest row tried offline: takes a row of a sample's result
# (scripts/demo-backtest.sh first), writes the bot's configuration for it and
# runs the real bot there on paper over the sample's candles (qzbot_demo: a
# replay exchange and a chat on 127.0.0.1, simulated time; no account, no
# network). The configuration is sample/qzbot-demo.ini with the row's
# parameter set in the strategy's section: the settings columns, from
# candle_length up to the last one before skip_candles4buy; the columns the
# run derived (skip_candles4buy, skip_candles4sell) and its results stay
# behind, as "Carrying a ranked row into the bot" of docs/bot.md says.
#   scripts/demo-row.sh                          row 1 of demo-run/ (QuadReg), 7 simulated days
#   scripts/demo-row.sh -c qzbacktest_ma3.ini    row 1 of the MA3 sample (demo-run-ma3/)
#   scripts/demo-row.sh --row 3 --days 2         another row, 2 simulated days (--warmup-days N too)
#   scripts/demo-row.sh -h                       the words it takes
# Afterwards <run folder>/bot-row<N>/ holds the configuration qzbot-row.ini,
# the bot's log qzbot.log, its candle store candles.db and its equity.csv.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib/demo-folder.sh
. "$root/scripts/lib/demo-folder.sh"
usage() {
  cat << 'USAGE'
usage: scripts/demo-row.sh [-c SAMPLE.ini] [--row N] [--days N] [--warmup-days N]
  Tries a ranked row of a sample's backtest (scripts/demo-backtest.sh first)
  on the bot, offline: its configuration in <run folder>/bot-row<N>/, the bot
  in paper mode on the sample's candles against a replay exchange and a chat
  on 127.0.0.1, on simulated time.
  -c SAMPLE.ini    the sample (default qzbacktest.ini: demo-run/)
  --row N          the row, 1 the best (default 1)
  --days N         simulated days the bot runs (default 7)
  --warmup-days N  days of candles the exchange already has at the start (default 4)
  -h, --help       print this text
USAGE
}
check_words usage "-c --row --days --warmup-days" "" "$@"
build="${QZ_BUILD_DIR:-$root/build}"
ini="qzbacktest.ini"
row=1
demo_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    -c)
      ini="${2:?-c needs the sample configuration, e.g. qzbacktest_ma3.ini}"
      shift 2
      ;;
    --row)
      row="${2:?--row needs a row number (1 is the best)}"
      shift 2
      ;;
    *)
      demo_args+=("$1")
      shift
      ;;
  esac
done
case "$row" in
  '' | *[!0-9]* | 0) echo "demo-row.sh: --row takes a row number from 1 on, not '$row'" >&2; exit 2 ;;
esac
run="$(demo_folder "$root" "$ini")"
results="$run/qzbacktest_end_out.csv"
if [ ! -f "$results" ]; then
  echo "demo-row.sh: no ranked result '$results': run scripts/demo-backtest.sh -c $ini first" >&2
  exit 2
fi
# The strategy of the backtest, from [test] of its configuration.
strategy="$(awk -F'=' '
  /^[ \t]*\[/ { section = $0; gsub(/[ \t\[\]]/, "", section); next }
  section == "test" && $1 ~ /^[ \t]*strategy[ \t]*$/ { v = $2; gsub(/[ \t\r]/, "", v); print v; exit }
' "$run/$ini")"
case "$strategy" in
  quadreg | ma3) ;;
  *)
    echo "demo-row.sh: the bot runs the strategies quadreg and ma3 only; '$ini' tests '$strategy'" >&2
    exit 2
    ;;
esac
header="$(head -n 1 "$results" | tr -d '\r')"
line="$(sed -n "$((row + 1))p" "$results" | tr -d '\r')"
if [ -z "$line" ]; then
  echo "demo-row.sh: '$results' has no row $row" >&2
  exit 2
fi
build_targets "$root" "$build" qzbot_demo
check_demo_values "$build/qzbot/demo/qzbot_demo" ${demo_args[@]+"${demo_args[@]}"}
bot="$run/bot-row$row"
# The whole run folder: a second row, or the sample's backtest run anew,
# would delete what this one runs on.
hold_folder "$run"
rm -rf "$bot"
mkdir -p "$bot"
cp -r "$root/sample/data" "$bot/"
# The demo's configuration with the strategy named in [common] (and in the
# debug level of [debug]) and the row's settings in the strategy's section: a
# key it holds takes the row's value,
# a key it lacks is added at the section's end (a section it lacks is added
# with cache_enable = no, as the result files leave that key out).
awk -v strategy="$strategy" -v header="$header" -v line="$line" '
  function flush_missing(   i) {
    for (i = 1; i <= n; i++) if (!(keys[i] in done)) print keys[i] " = " vals[keys[i]]
  }
  BEGIN {
    nh = split(header, h, ",")
    split(line, v, ",")
    n = 0
    for (i = 1; i <= nh; i++) {
      if (h[i] == "skip_candles4buy") break
      keys[++n] = h[i]
      vals[h[i]] = v[i]
    }
  }
  /^[ \t]*\[/ {
    if (section == strategy) flush_missing()
    section = $0
    gsub(/[ \t\[\]]/, "", section)
    if (section == strategy) found = 1
    print
    next
  }
  {
    key = $0
    sub(/[ \t]*[=:].*/, "", key)
    gsub(/^[ \t]+/, "", key)
    if (section == "common" && key == "strategy") { print "strategy = " strategy; next }
    if (section == "debug" && key ~ /^debug_qzstrat_/) {
      value = $0
      sub(/^[^=:]*[=:][ \t]*/, "", value)
      print "debug_qzstrat_" strategy " = " value
      next
    }
    if (section == strategy && (key in vals)) { print key " = " vals[key]; done[key] = 1; next }
    print
  }
  END {
    if (section == strategy) flush_missing()
    if (!found) {
      print ""
      print "[" strategy "]"
      flush_missing()
      print "cache_enable = no"
    }
  }
' "$root/sample/qzbot-demo.ini" > "$bot/qzbot-row.ini"
echo "Row $row of $results ($strategy) in $bot/qzbot-row.ini; the bot runs on it offline:"
cd "$bot"
TZ=UTC "$build/qzbot/demo/qzbot_demo" --ini qzbot-row.ini --data data ${demo_args[@]+"${demo_args[@]}"}
echo
echo "Done. In $bot: the configuration qzbot-row.ini, the bot's log qzbot.log, its candle store candles.db, its equity file equity.csv"
