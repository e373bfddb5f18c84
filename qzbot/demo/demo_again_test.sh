#!/usr/bin/env bash
# The paper demo run again in the folder of an earlier run: it goes on from
# where the store's paper account left off (the hour after that run's last
# one), never checks a candle again that the earlier run checked, and says
# so; a --from before that moment is refused, naming the folder and a fresh
# one, and leaves the store as it was. A stop signal ends it as it ends the
# bot (status 0); a second demo in the folder, a damaged store and a store
# gone from beside the files of earlier runs are refused before a run is
# announced, the store's refusal with the way back.
#   qzbot/demo/demo_again_test.sh <build folder>
# shellcheck source=qzbot/demo/script_test_clone.sh
. "$(dirname "${BASH_SOURCE[0]}")/script_test_clone.sh" "demo again" "$1"
demo="$QZ_BUILD_DIR/qzbot/demo/qzbot_demo"
command -v sqlite3 > /dev/null || fail "the sqlite3 program is missing (scripts/deps.txt)"
bot="$work/bot"
mkdir -p "$bot"
cp -r "$clone/sample/data" "$clone/sample/qzbot-demo.ini" "$bot/"
cd "$bot"

TZ=UTC "$demo" --days 1 > first.out 2>&1 || fail "the first run failed: $(tail -5 first.out)"
grep -q "demo | The paper account from 2020-09-05 00:00 to 2020-09-06 00:00" first.out ||
  fail "the first run did not span 2020-09-05: $(grep 'demo |' first.out)"

TZ=UTC "$demo" --days 1 > second.out 2>&1 || fail "the second run failed: $(tail -5 second.out)"
if grep -q "already done" second.out; then
  fail "the second run took candles for checked: $(grep -m3 'already done' second.out)"
fi
grep -qE "^demo \| candles\.db in $bot holds the paper account of an earlier run up to 2020-09-06 00:0[0-9]: this run goes on from 2020-09-06 01:02 \(a fresh folder starts anew\)$" second.out ||
  fail "the second run did not say it goes on: $(grep 'demo |' second.out | head -5)"
grep -q "demo | The paper account from 2020-09-06 01:00 to 2020-09-07 01:00" second.out ||
  fail "the second run did not go on from the first one's end: $(grep 'demo |' second.out)"

# A start day before what the store holds: refused, nothing changed.
before="$(sqlite3 candles.db .dump)"
set +e
TZ=UTC "$demo" --days 1 --from 05-09-2020 > third.out 2>&1
got=$?
set -e
[ "$got" = 1 ] || fail "--from 05-09-2020 on the store: status $got: $(tail -5 third.out)"
grep -qE "^qzbot_demo: --from 2020-09-05 00:00: candles\.db in $bot holds the paper account of an earlier run up to 2020-09-07 01:0[0-9], and the bot's time cannot go back: leave out --from to go on from there, or start in a fresh folder$" third.out ||
  fail "--from before the store's end: $(cat third.out)"
grep -q "chat |" third.out && fail "--from before the store's end started the bot: $(cat third.out)"
[ "$(sqlite3 candles.db .dump)" = "$before" ] || fail "--from before the store's end changed the store"

# The lines that announce a run; a refused start says none of them.
announced='^demo \| (.* holds the paper account|paper bot on|exchange and Telegram are fakes)'
# Starts the demo for many days in the background ($pid) and waits for two
# of its simulated days.
start_long_run() {
  (TZ=UTC exec "$demo" --days 30 > "$1" 2>&1) &
  pid=$!
  for ((i = 0; i < 600; ++i)); do
    [ "$(grep -c -- "---- simulated" "$1" || true)" -ge 2 ] && return 0
    kill -0 "$pid" 2> /dev/null || fail "$1: the run ended before it was stopped: $(tail -5 "$1")"
    sleep 0.05
  done
  fail "$1: no two simulated days: $(tail -5 "$1")"
}
# A stop signal from outside ends the demo as it ends the bot: status 0,
# said as a stop before the span's end, with what the run did.
for signal in TERM INT; do
  start_long_run "$signal.out"
  if [ "$signal" = TERM ]; then
    # A second demo in the folder while one runs: refused by the bot before
    # the run is announced.
    set +e
    TZ=UTC "$demo" --days 1 > second-demo.out 2>&1
    got=$?
    set -e
    [ "$got" = 1 ] || fail "a second demo in the folder: status $got: $(cat second-demo.out)"
    grep -q "^Error - another bot (process $pid) runs on the store 'candles.db'" second-demo.out ||
      fail "a second demo in the folder: $(cat second-demo.out)"
    if grep -qE "$announced|^chat \|" second-demo.out; then fail "a second demo announced a run: $(cat second-demo.out)"; fi
    [ "$(grep '^demo |' second-demo.out)" = "demo | the bot refused to start (exit code 1): the demo ran nothing" ] ||
      fail "a second demo: $(grep '^demo |' second-demo.out)"
  fi
  kill -"$signal" "$pid"
  set +e
  wait "$pid"
  got=$?
  set -e
  [ "$got" = 0 ] || fail "SIG$signal: status $got: $(tail -12 "$signal.out")"
  grep -qE "^demo \| Demo stopped after [0-9.]+ simulated days, before the end of its span on 20[0-9-]+ [0-9:]+ \([0-9]+ chat messages\)$" "$signal.out" ||
    fail "SIG$signal: $(grep '^demo |' "$signal.out" | tail -8)"
  grep -q "^demo |   trades: " "$signal.out" || fail "SIG$signal: no summary: $(tail -8 "$signal.out")"
  if grep -q "exit code 0" "$signal.out"; then fail "SIG$signal: $(grep "exit code 0" "$signal.out")"; fi
done

# A store the demo cannot go on from is refused before a run is announced,
# naming it and the way back; the folder is left as it was, and that way
# back starts anew. Damaged (cut in half), or gone while the files of the
# earlier runs are left beside it.
for store in damaged missing; do
  mkdir "$work/$store"
  cp -r data qzbot-demo.ini candles.db equity.csv qzbot.log "$work/$store/"
  cd "$work/$store"
  if [ "$store" = damaged ]; then
    truncate -s "$(($(stat -c %s candles.db) / 2))" candles.db
    what="is damaged \(database disk image is malformed\)"
    # (with the -wal and -shm SQLite may lay beside it as it reads it)
    named="'$work/$store/candles.db', ('$work/$store/candles.db-wal', '$work/$store/candles.db-shm', )?"
    back="; or put a backup of it back with restore-store.sh: $(dirname "$demo")/restore-store.sh $work/$store/candles.db BACKUP"
  else
    rm candles.db
    what="is missing, but earlier runs left files beside it \(the equity file '$work/$store/equity.csv' has [0-9]+ rows; the log '$work/$store/qzbot.log' names earlier runs\)"
    named=""
    back=""
  fi
  set +e
  TZ=UTC "$demo" --days 1 > refused.out 2>&1
  got=$?
  set -e
  [ "$got" = 1 ] || fail "a $store store: status $got: $(cat refused.out)"
  if [ "$(wc -l < refused.out)" != 1 ] ||
    ! grep -qE "^qzbot_demo: the store '$work/$store/candles.db' $what\. The demo makes its store from the candle files: run the demo in a fresh folder, or remove ${named}'$work/$store/equity.csv' and '$work/$store/qzbot.log' to start anew here$back$" refused.out; then
    fail "a $store store: $(cat refused.out)"
  fi
  [ ! -e candles.db ] || [ "$(stat -c %s candles.db)" = "$(($(stat -c %s "$bot/candles.db") / 2))" ] ||
    fail "a $store store: the refusal changed the store"
  rm -f candles.db candles.db-wal candles.db-shm equity.csv qzbot.log
  TZ=UTC "$demo" --days 1 > anew.out 2>&1 || fail "a $store store removed as said: $(tail -5 anew.out)"
  grep -q "demo | The paper account from 2020-09-05 00:00 to 2020-09-06 00:00" anew.out ||
    fail "a $store store removed as said did not start anew: $(grep 'demo |' anew.out)"
done
echo "demo again: passed"
