#!/usr/bin/env bash
# The demo scripts read their words before they touch anything: -h and
# --help answer with the usage, a word they do not take is refused, and in
# neither case is the folder of an earlier run deleted; a second demo in a
# folder where one runs is refused and leaves that folder alone.
#   qzbot/demo/demo_scripts_test.sh <build folder>
# shellcheck source=qzbot/demo/script_test_clone.sh
. "$(dirname "${BASH_SOURCE[0]}")/script_test_clone.sh" "demo scripts" "$1"
# An earlier run of each script, which must survive every case below.
for folder in demo-bot-run demo-run; do
  mkdir -p "$clone/$folder"
  echo kept > "$clone/$folder/earlier.txt"
done
mkdir -p "$clone/demo-run/bot-row1"
echo kept > "$clone/demo-run/bot-row1/earlier.txt"
printf 'h\n1\n' > "$clone/demo-run/qzbacktest_end_out.csv"
cp "$clone/sample/qzbacktest.ini" "$clone/demo-run/"
kept() {
  for f in demo-bot-run/earlier.txt demo-run/earlier.txt demo-run/bot-row1/earlier.txt; do
    [ -f "$clone/$f" ] || fail "$* deleted $f"
  done
}

# script | words | exit status | a text of its answer
while IFS='|' read -r script words status text; do
  set +e
  # shellcheck disable=SC2086
  out="$(cd "$work" && "$clone/scripts/$script" $words 2>&1)"
  got=$?
  set -e
  [ "$got" = "$status" ] || fail "$script $words: status $got, not $status: $out"
  grep -qF -- "$text" <<< "$out" || fail "$script $words: no '$text' in: $out"
  grep -q "^Done\." <<< "$out" && fail "$script $words: said it was done: $out"
  kept "$script $words"
done <<'CASES'
demo-bot.sh|--help|0|usage: scripts/demo-bot.sh [--days N] [--warmup-days N]
demo-bot.sh|--days 2 -h|0|usage: scripts/demo-bot.sh
demo-bot.sh|--dayz 2|2|demo-bot.sh: unknown word '--dayz'
demo-bot.sh|--days|2|demo-bot.sh: --days needs a value
demo-bot.sh|--days abc|2|demo-bot.sh: --days: 'abc' is no number
demo-bot.sh|--ini other.ini|2|demo-bot.sh: unknown word '--ini'
demo-bot.sh|--from 8-9-2020|2|demo-bot.sh: unknown word '--from'
demo-backtest.sh|-h|0|usage: scripts/demo-backtest.sh
demo-backtest.sh|-c qzbacktest.ini -h|0|usage: scripts/demo-backtest.sh
demo-backtest.sh|--help|0|usage: scripts/demo-backtest.sh
demo-backtest.sh|-x|2|demo-backtest.sh: unknown word '-x'
demo-backtest.sh|-c|2|demo-backtest.sh: -c needs a value
demo-row.sh|-h|0|usage: scripts/demo-row.sh
demo-row.sh|--days 1 --help|0|usage: scripts/demo-row.sh
demo-row.sh|--bogus|2|demo-row.sh: unknown word '--bogus'
demo-row.sh|--days x|2|demo-row.sh: --days: 'x' is no number
demo-row.sh|--from 31-09-2020|2|demo-row.sh: --from: '31-09-2020' is no date: month 9 of 2020 has 30 days
CASES

# A bad value is refused before anything is built: the scripts run here with
# a build folder that does not exist and may build (a build would fail for
# want of scripts/setup.sh in the clone, with another status).
unbuilt="$work/unbuilt"
while IFS='|' read -r script words text; do
  set +e
  # shellcheck disable=SC2086
  out="$(cd "$work" && QZ_SKIP_BUILD=0 QZ_BUILD_DIR="$unbuilt" "$clone/scripts/$script" $words 2>&1)"
  got=$?
  set -e
  [ "$got" = 2 ] || fail "$script $words (unbuilt): status $got, not 2: $out"
  grep -qF -- "$text" <<< "$out" || fail "$script $words (unbuilt): no '$text' in: $out"
  [ ! -e "$unbuilt" ] || fail "$script $words: made $unbuilt"
  kept "$script $words (unbuilt)"
done <<'CASES'
demo-bot.sh|--days 0|demo-bot.sh: --days: '0' is outside 0.01 to 365
demo-bot.sh|--days 366|demo-bot.sh: --days: '366' is outside 0.01 to 365
demo-bot.sh|--warmup-days -1|demo-bot.sh: --warmup-days: '-1' is outside 0 to 365
demo-bot.sh|--days two|demo-bot.sh: --days: 'two' is no number
demo-row.sh|--from 29-2-2021|demo-row.sh: --from: '29-2-2021' is no date: month 2 of 2021 has 28 days
demo-row.sh|--from 2020-09-08|demo-row.sh: --from: '2020-09-08' is no date of the form day-month-year (31-01-2020)
demo-backtest.sh|-g 0|demo-backtest.sh: -g 0: the number of parameter sets to draw must be at least 1.
demo-backtest.sh|-g 5 -s x|demo-backtest.sh: -s takes a whole number, not 'x'.
CASES

# A row of results whose pairs the demo cannot replay is refused with the
# reason, before anything is written: no configuration beside the results, a
# pair without its candles in the results' data/, candles that are not hourly.
mine="$work/mine"
# case | what the folder holds | a text of the refusal
while IFS='|' read -r name setup text; do
  rm -rf "$mine/data" "$mine/qzbacktest.ini" && mkdir -p "$mine/data"
  printf 'candle_length,len_min\n1h,8\n' > "$mine/qzbacktest_end_out.csv"
  eval "$setup"
  set +e
  out="$(QZ_DEMO_DIR="$mine" "$clone/scripts/demo-row.sh" 2>&1)"
  got=$?
  set -e
  [ "$got" = 2 ] || fail "$name: status $got, not 2: $out"
  grep -qF -- "$text" <<< "$out" || fail "$name: no '$text' in: $out"
  [ ! -e "$mine/bot-row1" ] || fail "$name: wrote $mine/bot-row1"
done <<'CASES'
no configuration|:|demo-row.sh: no configuration 'qzbacktest.ini' beside the results in
a pair without candles|cp "$clone/sample/qzbacktest.ini" "$mine/"; cp "$clone/sample/data/usdt_btc_1h.csv" "$clone/sample/data/btc_eth_1h.csv" "$mine/data/"|demo-row.sh: no candles of LTC/BTC (pairslist of
no BTC/USDT candles|cp "$clone/sample/qzbacktest.ini" "$mine/"; cp "$clone/sample/data/btc_"*.csv "$mine/data/"|demo-row.sh: no candles of BTC/USDT
not hourly|cp "$clone/sample/qzbacktest.ini" "$mine/"; cp "$clone/sample/data/"*.csv "$mine/data/"; printf 'candle_length,len_min\n4h,8\n' > "$mine/qzbacktest_end_out.csv"|demo-row.sh: the demo replays hourly candles
CASES

# A demo runs in demo-bot-run/ (this shell holds its folder as the script
# does): a second one is refused and deletes nothing.
exec 8>> "$clone/demo-bot-run.lock"
flock -x 8
echo 4711 > "$clone/demo-bot-run.lock"
set +e
out="$("$clone/scripts/demo-bot.sh" --days 0.1 2>&1)"
got=$?
set -e
[ "$got" = 1 ] || fail "a second demo-bot.sh: status $got: $out"
grep -qF "demo-bot.sh: another demo (process 4711) runs in $clone/demo-bot-run" <<< "$out" || fail "$out"
kept "a second demo-bot.sh"
exec 8>&-

# The demo's fake exchange and chat answer only the keys and the token written
# in the file: a file that keeps them in a secrets file is refused with that
# reason, not run against a chat that answers every message with 404.
mkdir -p "$work/secrets"
sed -e 's/^use_secrets = 0/use_secrets = 1/' -e 's/^telegram.bottoken = .*/telegram.bottoken = secret_token/' \
  "$clone/sample/qzbot-demo.ini" > "$work/secrets/qzbot-demo.ini"
printf '[common]\nsecret_token = 123456789:demo-token\n' > "$work/secrets/secrets.ini"
chmod 600 "$work/secrets/secrets.ini"
set +e
out="$(cd "$work/secrets" && "$QZ_BUILD_DIR/qzbot/demo/qzbot_demo" --days 0.1 --data "$clone/sample/data" 2>&1)"
got=$?
set -e
[ "$got" = 1 ] || fail "qzbot_demo with use_secrets = 1: status $got: $out"
grep -qF "take the keys and the token from the file itself: set use_secrets = 0" <<< "$out" || fail "qzbot_demo with use_secrets = 1: $out"
[ ! -e "$work/secrets/candles.db" ] || fail "qzbot_demo with use_secrets = 1 made a store"
# qzbot_demo's own edges: --version as the other programs answer it, and
# refusals in one line that says what is wrong, without the usage text.
# words | exit status | a text of its answer
while IFS='|' read -r words status text; do
  set +e
  # shellcheck disable=SC2086
  out="$(cd "$work" && "$QZ_BUILD_DIR/qzbot/demo/qzbot_demo" $words 2>&1)"
  got=$?
  set -e
  [ "$got" = "$status" ] || fail "qzbot_demo $words: status $got, not $status: $out"
  grep -qF -- "$text" <<< "$out" || fail "qzbot_demo $words: no '$text' in: $out"
  if [ "$status" != 0 ] && grep -q "usage:" <<< "$out"; then fail "qzbot_demo $words: the usage after a refusal: $out"; fi
  [ ! -e "$work/candles.db" ] && [ ! -e "$work/qzbot.log" ] || fail "qzbot_demo $words: made a store or a log"
done << CASES
--version|0|qzbot_demo V
--dayz 2|1|qzbot_demo: unknown option '--dayz': --help lists the options
--data nosuch --ini $clone/sample/qzbot-demo.ini|1|qzbot_demo: the candle folder 'nosuch' is missing (looked for in $work): --data names the folder of the hourly candle files
--ini nosuch.ini|1|qzbot_demo: cannot open configuration file 'nosuch.ini'
CASES

# A configuration the bot refuses is refused by the demo in the bot's words
# before anything is made: no store, no lock, no log, no chat.
mkdir -p "$work/misspelt"
sed -e 's/^whitelist = /whitelst = /' "$clone/sample/qzbot-demo.ini" > "$work/misspelt/qzbot-demo.ini"
set +e
out="$(cd "$work/misspelt" && "$QZ_BUILD_DIR/qzbot/demo/qzbot_demo" --days 0.1 --data "$clone/sample/data" 2>&1)"
got=$?
set -e
[ "$got" = 1 ] || fail "qzbot_demo with whitelst: status $got: $out"
grep -qF "section [exchange] of 'qzbot-demo.ini' misses the key 'whitelist', which the bot needs. The section has 'whitelst' - a misspelling of it?" <<< "$out" ||
  fail "qzbot_demo with whitelst: $out"
grep -q "chat |" <<< "$out" && fail "qzbot_demo with whitelst spoke to the chat: $out"
left="$(cd "$work/misspelt" && ls)"
[ "$left" = qzbot-demo.ini ] || fail "qzbot_demo with whitelst left files behind: $left"

echo "demo scripts: passed"
