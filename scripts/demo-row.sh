#!/usr/bin/env bash
# A ranked backtest row tried offline: takes a row of a sample's result
# (scripts/demo-backtest.sh first), or of your own results in QZ_DEMO_DIR,
# writes the bot's configuration for it and runs the real bot there on paper
# over the candles the backtest ran on (qzbot_demo: a replay exchange and a
# chat on 127.0.0.1, simulated time; no account, no network). The
# configuration is sample/qzbot-demo.ini with the range coins (rangelist) and
# the coins of pairslist (as whitelist) of the backtest's configuration beside
# the results, and the row's parameter set in the strategy's section: the
# settings columns, from candle_length up to the last one before
# skip_candles4buy; the columns the run derived (skip_candles4buy,
# skip_candles4sell) and its results stay behind, as "Carrying a ranked row
# into the bot" of docs/bot.md says. The exchange replays the hourly candle
# files of those pairs from data/ beside the results; a row whose pairs have
# none there, or whose candles are not hourly, is refused with the reason.
# The bot replays the days the row was tested on: from the first test
# interval's start (a_startdate) to the last one's end, unless --from or
# --days say otherwise; it says which days.
#   scripts/demo-row.sh                          row 1 of demo-run/ (QuadReg), over its test intervals
#   scripts/demo-row.sh -c qzbacktest_ma3.ini    row 1 of the MA3 sample (demo-run-ma3/)
#   scripts/demo-row.sh --row 3 --days 2         another row, its first 2 days (--warmup-days N too)
#   scripts/demo-row.sh --from 01-10-2020        from another day on
#   scripts/demo-row.sh -h                       the words it takes
# Afterwards <run folder>/bot-row<N>/ holds the configuration qzbot-row.ini,
# the bot's log qzbot.log, its candle store candles.db and its equity.csv.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib/demo-folder.sh
. "$root/scripts/lib/demo-folder.sh"
usage() {
  cat << 'USAGE'
usage: scripts/demo-row.sh [-c SAMPLE.ini] [--row N] [--days N] [--from DD-MM-YYYY] [--warmup-days N]
  Tries a ranked row of a sample's backtest (scripts/demo-backtest.sh first)
  on the bot, offline: its configuration in <run folder>/bot-row<N>/, the bot
  in paper mode on the pairs and candles of that backtest against a replay
  exchange and a chat on 127.0.0.1, on simulated time. QZ_DEMO_DIR=folder:
  your own results (qzbacktest_end_out.csv, the configuration and data/).
  -c SAMPLE.ini    the sample's configuration (default qzbacktest.ini: demo-run/)
  --row N          the row, 1 the best (default 1)
  --days N         simulated days the bot runs (default: to the end of the
                   row's last test interval)
  --from DAY       the day the bot starts on (default: the row's first test
                   interval's a_startdate)
  --warmup-days N  days of candles the exchange already has at the start (default 4)
  -h, --help       print this text
USAGE
}
check_words usage "-c --row --days --from --warmup-days" "" "$@"
build="${QZ_BUILD_DIR:-$root/build}"
ini="qzbacktest.ini"
row=1
demo_args=()
given=""
from_day=""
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
    --days | --from)
      given="$given $1"
      [ "$1" = --from ] && from_day="${2:-}"
      demo_args+=("$1")
      shift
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
# The configuration the row came from (demo-backtest.sh copies it beside its
# results): the strategy, and the pairs the bot is to trade.
config="$run/$ini"
if [ ! -f "$config" ]; then
  echo "demo-row.sh: no configuration '$ini' beside the results in $run: the row's strategy and pairs are read from it (-c names it)" >&2
  exit 2
fi
# A key's value in a section of the configuration, blanks at its ends dropped.
ini_value() {
  awk -v want_section="$1" -v want_key="$2" '
    /^[ \t]*\[/ { section = $0; gsub(/[ \t\[\]\r]/, "", section); next }
    section == want_section {
      key = $0
      sub(/[ \t]*[=:].*/, "", key)
      gsub(/^[ \t]+/, "", key)
      if (tolower(key) != want_key) next
      value = $0
      sub(/^[^=:]*[=:][ \t]*/, "", value)
      sub(/[ \t\r]+$/, "", value)
      print value
      exit
    }' "$config"
}
strategy="$(ini_value test strategy)"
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
# The demo's exchange replays hourly candle files: those of the row's pairs
# (BTC/USDT and pairslist of the configuration), from the data/ the backtest
# ran on, beside the results.
candle_length="$(awk -F, -v header="$header" -v line="$line" 'BEGIN {
  n = split(header, h, ","); split(line, v, ",")
  for (i = 1; i <= n; i++) if (h[i] == "candle_length") print v[i]
}')"
if [ "$candle_length" != 1h ]; then
  echo "demo-row.sh: the demo replays hourly candles; row $row of '$results' runs on '$candle_length' candles" >&2
  exit 2
fi
pairs="BTC/USDT"
for pair in $(ini_value common pairslist | tr '[:lower:]' '[:upper:]'); do
  [ "$pair" = BTC/USDT ] || pairs="$pairs $pair"
done
candle_files=()
coins=()
for pair in $pairs; do
  if [ "$pair" = BTC/USDT ]; then
    file="usdt_btc_1h.csv"
  else
    case "$pair" in
      */BTC) ;;
      *)
        echo "demo-row.sh: the bot trades coins against BTC only; pairslist of '$config' names $pair" >&2
        exit 2
        ;;
    esac
    coin="${pair%/BTC}"
    if [[ ! "$coin" =~ ^[A-Z0-9]+$ ]]; then
      echo "demo-row.sh: pairslist of '$config' names '$pair', which is no coin/BTC pair" >&2
      exit 2
    fi
    coins+=("$coin")
    file="btc_$(tr '[:upper:]' '[:lower:]' <<< "$coin")_1h.csv"
  fi
  if [ ! -f "$run/data/$file" ]; then
    why="pairslist of '$config'"
    [ "$pair" = BTC/USDT ] && why="the bot values every coin through it"
    echo "demo-row.sh: no candles of $pair ($why) in $run/data/: the demo replays the candles the backtest ran on, and $file is not there" >&2
    exit 2
  fi
  candle_files+=("$run/data/$file")
done
# The days the row was tested on: from a_startdate to the end date of the
# last interval the configuration gives (both dates set, from a on).
first_day="$(ini_value test a_startdate)"
last_day=""
for letter in a b c d e f g; do
  start_date="$(ini_value test "${letter}_startdate")"
  end_date="$(ini_value test "${letter}_enddate")"
  { [ -n "$start_date" ] && [ -n "$end_date" ]; } || break
  last_day="$end_date"
done
# A day-month-year date (one or two digits for the day and the month, as
# the backtester reads its dates) as seconds since 1970 (UTC), or nothing for
# a date that is none.
day_seconds() {
  [[ "$1" =~ ^([0-9]{1,2})-([0-9]{1,2})-([0-9]{4})$ ]] || return 0
  date -u -d "${BASH_REMATCH[3]}-${BASH_REMATCH[2]}-${BASH_REMATCH[1]}" +%s 2> /dev/null || true
}
# A --from day of the user's starts the replay there; without --days it still
# ends where the row's last test interval ends.
start_day="${from_day:-$first_day}"
start_s="$(day_seconds "$start_day")"
last_s="$(day_seconds "$last_day")"
if [ -n "$start_s" ] && [ -n "$last_s" ] && [ "$last_s" -gt "$start_s" ]; then
  case "$given" in *--from*) ;; *) demo_args+=(--from "$first_day") ;; esac
  case "$given" in
    *--days*) ;;
    *)
      demo_args+=(--days "$(((last_s - start_s) / 86400))")
      if [ -n "$from_day" ]; then
        echo "The bot replays row $row from $start_day to $last_day, the end of the days it was tested on (the test intervals of $ini)"
      else
        echo "The bot replays the days row $row was tested on: $first_day to $last_day (the test intervals of $ini)"
      fi
      ;;
  esac
fi
rangelist="$(ini_value common rangelist)"
bot="$run/bot-row$row"
# The whole run folder: a second row, or the sample's backtest run anew,
# would delete what this one runs on.
hold_folder "$run"
rm -rf "$bot"
mkdir -p "$bot/data"
cp "${candle_files[@]}" "$bot/data/"
# The demo's configuration with the strategy named in [common] (and in the
# debug level of [debug]), the configuration's range coins in [common] and its
# coins as the whitelist of [exchange], and the row's settings in the
# strategy's section: a
# key it holds takes the row's value,
# a key it lacks is added at the section's end (a section it lacks is added
# with cache_enable = no, as the result files leave that key out).
awk -v strategy="$strategy" -v header="$header" -v line="$line" -v rangelist="$rangelist" \
  -v whitelist="${coins[*]}" '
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
    if (section == "common" && key == "rangelist") { print "rangelist = " rangelist; next }
    if (section == "exchange" && key == "whitelist") { print "whitelist = " whitelist; next }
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
echo "Row $row of $results ($strategy) in $bot/qzbot-row.ini; the bot runs on it offline, on the pairs of $config ($pairs):"
cd "$bot"
TZ=UTC "$build/qzbot/demo/qzbot_demo" --ini qzbot-row.ini --data data ${demo_args[@]+"${demo_args[@]}"}
echo
echo "Done. In $bot: the configuration qzbot-row.ini, the bot's log qzbot.log, its candle store candles.db, its equity file equity.csv"
