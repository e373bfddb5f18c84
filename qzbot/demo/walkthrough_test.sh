#!/usr/bin/env bash
# README's walk-through from a backtest to the bot, offline, in order: the
# QuadReg sample's backtest, another sample's after it (which must leave the
# first one's result alone), then the first one's best row tried on the bot
# over the sample's candles for a simulated day.
#   qzbot/demo/walkthrough_test.sh <build folder>
# shellcheck source=qzbot/demo/script_test_clone.sh
. "$(dirname "${BASH_SOURCE[0]}")/script_test_clone.sh" "walk-through" "$1"

# Each sample in a folder of its own (in the clone).
"$clone/scripts/demo-backtest.sh" > "$work/quadreg.out" 2>&1 || fail "the QuadReg sample failed: $(tail -5 "$work/quadreg.out")"
best="$(sed -n 2p "$clone/demo-run/qzbacktest_end_out.csv")"
"$clone/scripts/demo-backtest.sh" -c qzbacktest_new.ini > "$work/new.out" 2>&1 || fail "the new sample failed"
[ -f "$clone/demo-run-new/qzbacktest_end_out.csv" ] || fail "the new sample's result is not in demo-run-new/"
[ "$(sed -n 2p "$clone/demo-run/qzbacktest_end_out.csv")" = "$best" ] || fail "the new sample replaced demo-run/'s result"

# The best row on the bot, offline.
"$clone/scripts/demo-row.sh" --days 1 > "$work/row.out" 2>&1 || fail "demo-row.sh failed: $(tail -20 "$work/row.out")"
out="$(cat "$work/row.out")"
grep -q "demo | Demo finished after 1 simulated day" <<< "$out" || fail "the demo did not finish: $out"
for bad in "unknown setting" "WARNING" "Fatal exception" "Error while initializing" "ERROR"; do
  if grep -q "$bad" <<< "$out"; then fail "the bot said '$bad': $out"; fi
done
ini="$clone/demo-run/bot-row1/qzbot-row.ini"
# Every settings column of the row is in [quadreg] with the row's value, the
# derived and result columns are not.
header="$(head -n 1 "$clone/demo-run/qzbacktest_end_out.csv")"
IFS=, read -r -a keys <<< "$header"
IFS=, read -r -a values <<< "$best"
for i in "${!keys[@]}"; do
  key="${keys[$i]}"
  [ "$key" = skip_candles4buy ] && break
  awk -v k="$key" -v v="${values[$i]}" '
    /^\[/ { s = $0; next }
    s == "[quadreg]" && $1 == k && $3 == v { ok = 1 }
    END { exit !ok }' "$ini" || fail "[quadreg] lacks $key = ${values[$i]}"
done
for key in skip_candles4buy a_equity idx rank_all; do
  if grep -q "^$key " "$ini"; then fail "the row's column $key went into the bot's configuration"; fi
done

# A start day of the user's (--from) without --days runs to the end of the
# row's last test interval, not on to the end of the candles.
"$clone/scripts/demo-row.sh" --from 27-10-2020 > "$work/from.out" 2>&1 || fail "demo-row.sh --from failed: $(tail -20 "$work/from.out")"
grep -q "demo | The paper account from 2020-10-27 00:00 to 2020-10-29 00:00" "$work/from.out" ||
  fail "--from 27-10-2020 did not end with the row's last test interval (29-10-2020): $(grep 'demo |' "$work/from.out" | tail -6)"

# A row of the user's own results (QZ_DEMO_DIR) runs on the pairs of the
# configuration it came from and the candles it ran on, not on the sample's.
mine="$work/mine"
mkdir -p "$mine/data"
sed -e 's#^pairslist = .*#pairslist = eth/btc ltc/btc#' -e 's#^rangelist = .*#rangelist = btc/usdt ltc/btc#' \
  "$clone/sample/qzbacktest.ini" > "$mine/qzbacktest.ini"
cp "$clone/sample/data/"*.csv "$mine/data/"
cp "$clone/demo-run/qzbacktest_end_out.csv" "$mine/"
QZ_DEMO_DIR="$mine" "$clone/scripts/demo-row.sh" --days 1 > "$work/mine.out" 2>&1 || fail "demo-row.sh on my results failed: $(tail -20 "$work/mine.out")"
grep -q "demo | paper bot on 3 pairs of data" "$work/mine.out" || fail "not the pairs of my configuration: $(head -20 "$work/mine.out")"
[ "$(cd "$mine/bot-row1/data" && ls | tr '\n' ' ')" = "btc_eth_1h.csv btc_ltc_1h.csv usdt_btc_1h.csv " ] || fail "candles of other pairs: $(ls "$mine/bot-row1/data")"
for line in "whitelist = ETH LTC" "rangelist = btc/usdt ltc/btc"; do
  grep -qx "$line" "$mine/bot-row1/qzbot-row.ini" || fail "no '$line' in $(cat "$mine/bot-row1/qzbot-row.ini")"
done

# A sample whose strategy the bot does not run is refused with its reason.
if "$clone/scripts/demo-row.sh" -c qzbacktest_new.ini > "$work/refused.out" 2>&1; then
  fail "demo-row.sh took a row of the strategy new"
fi
grep -q "the bot runs the strategies quadreg and ma3 only" "$work/refused.out" || fail "$(cat "$work/refused.out")"
echo "walk-through: passed"
