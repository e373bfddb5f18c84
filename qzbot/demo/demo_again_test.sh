#!/usr/bin/env bash
# The paper demo run again in the folder of an earlier run: it goes on from
# where the store's paper account left off (the hour after that run's last
# one), never checks a candle again that the earlier run checked, and says
# so; a --from before that moment is refused, naming the folder and a fresh
# one, and leaves the store as it was.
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
echo "demo again: passed"
