#!/usr/bin/env bash
# The bot's paper demo: builds qzbot_demo, copies the sample's bot
# configuration (sample/qzbot-demo.ini) and its real hourly candles
# (sample/data/) into a fresh demo-bot-run/ and runs the real bot there in
# paper mode against a replay exchange and a chat on 127.0.0.1, on simulated
# time: no account, no network. The chat's messages are printed ("chat |").
# Afterwards demo-bot-run/ holds the bot's log qzbot.log, its candle store
# candles.db and its equity file equity.csv.
#   scripts/demo-bot.sh                  7 simulated days
#   scripts/demo-bot.sh --days 2         2 simulated days (--warmup-days N: candles before the start)
#   QZ_JOBS=4 scripts/demo-bot.sh        fewer parallel compile jobs
#   scripts/demo-bot.sh -h               the words it takes
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib/demo-folder.sh
. "$root/scripts/lib/demo-folder.sh"
usage() {
  cat << 'USAGE'
usage: scripts/demo-bot.sh [--days N] [--warmup-days N]
  Runs the bot in paper mode on the sample's candles against a replay exchange
  and a chat on 127.0.0.1, on simulated time (no account, no network), in a
  fresh demo-bot-run/ (QZ_DEMO_DIR=folder: another one).
  --days N         simulated days the bot runs (default 7)
  --warmup-days N  days of candles the exchange already has at the start (default 4)
  -h, --help       print this text
USAGE
}
check_words usage "--days --warmup-days" "" "$@"
build="${QZ_BUILD_DIR:-$root/build}"
run="${QZ_DEMO_DIR:-$root/demo-bot-run}"
build_targets "$root" "$build" qzbot_demo
check_demo_values "$build/qzbot/demo/qzbot_demo" "$@"
hold_folder "$run"
rm -rf "$run"
mkdir -p "$run"
cp -r "$root/sample/data" "$run/"
cp "$root/sample/qzbot-demo.ini" "$run/"
cd "$run"
TZ=UTC "$build/qzbot/demo/qzbot_demo" --ini qzbot-demo.ini --data data "$@"
echo
echo "Done. In $run: the bot's log qzbot.log, its candle store candles.db, its equity file equity.csv"
