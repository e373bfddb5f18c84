#!/usr/bin/env bash
# The going-live guide's backup and restore, followed with the paper bot on
# the sample's candles: the store is backed up with SQLite's ".backup" after
# a first run, a second run ends (cleanly, or by kill -9, which leaves the
# store's -wal and -shm beside it), the backup goes back with ".restore" as
# the guide says, and the bot starts on the restored store, which holds
# exactly the backup's state. After the kill, the backup copied over the
# store with cp first (the way the guide warns against) is refused at the
# start as a damaged store.
#   qzbot/demo/store_restore_test.sh <build folder>
# shellcheck source=qzbot/demo/script_test_clone.sh
. "$(dirname "${BASH_SOURCE[0]}")/script_test_clone.sh" "store restore" "$1"
demo="$QZ_BUILD_DIR/qzbot/demo/qzbot_demo"
command -v sqlite3 > /dev/null || fail "the sqlite3 program is missing (scripts/deps.txt)"

# The state a store holds: every table's rows, in one text.
state() { sqlite3 "$1" ".dump"; }
# The line the bot's start prints about the paper account it found.
paper_line() { grep -m1 "paper account restored from the store: " "$1" || true; }

for end in clean kill; do
  bot="$work/bot-$end"
  mkdir -p "$bot"
  cp -r "$clone/sample/data" "$clone/sample/qzbot-demo.ini" "$bot/"
  cd "$bot"
  # A first run that trades, and the night's backup of its store.
  TZ=UTC "$demo" --days 14 > first.out 2>&1 || fail "$end: the first run failed: $(tail -5 first.out)"
  grep -q "trades: none" first.out && fail "$end: the first run traded nothing: nothing to restore"
  sqlite3 candles.db ".backup '$work/backup-$end.db'"
  backup="$(state "$work/backup-$end.db")"

  # A second run from the backed-up state, which changes the store.
  if [ "$end" = clean ]; then
    TZ=UTC "$demo" --days 3 > second.out 2>&1 || fail "clean: the second run failed: $(tail -5 second.out)"
  else
    TZ=UTC "$demo" --days 60 > second.out 2>&1 &
    pid=$!
    for ((i = 0; i < 600; ++i)); do
      [ "$(grep -c -- "---- simulated" second.out || true)" -ge 3 ] && break
      kill -0 "$pid" 2> /dev/null || fail "kill: the second run ended before it was killed: $(tail -5 second.out)"
      sleep 0.05
    done
    kill -9 "$pid"
    wait "$pid" 2> /dev/null || true
  fi
  expected="$(paper_line second.out)"
  [ -n "$expected" ] || fail "$end: the second run named no paper account: $(head -20 second.out)"
  # Looked at in a copy: opening the store itself would fold its -wal in and
  # remove it, which a store restored after a kill does not get.
  mkdir "$work/peek-$end"
  cp candles.db* "$work/peek-$end/"
  [ "$(state "$work/peek-$end/candles.db")" != "$backup" ] || fail "$end: the second run left the store as the backup"
  if [ "$end" = kill ]; then
    [ -f candles.db-wal ] || fail "kill: no candles.db-wal beside the store after kill -9"
  fi

  if [ "$end" = kill ]; then
    # The copy the guide warns against: SQLite would lay the killed run's log
    # over the copied file. The start refuses the store by name before it
    # reads anything or the exchange hears of it; the chat hears only that.
    cp "$work/backup-$end.db" candles.db
    code=0
    TZ=UTC "$demo" --days 0.5 > copied.out 2>&1 || code=$?
    [ "$code" = 1 ] || fail "cp: the start on a backup copied over the killed store ended with $code: $(tail -20 copied.out)"
    grep -q "^Error - the store '$bot/candles.db' is damaged (" copied.out ||
      fail "cp: the start did not name the damaged store: $(head -30 copied.out)"
    [ "$(grep -c '^chat | .*\[WARN\]' copied.out)" = 1 ] && [ "$(grep -c '^chat | .*  -  ' copied.out)" = 1 ] ||
      fail "cp: the chat heard more than the refusal: $(grep '^chat |' copied.out)"
    for absent in "QZBot V" "paper account restored" "Initializing exchange"; do
      if grep -q "$absent" copied.out; then fail "cp: the refused start went on to '$absent'"; fi
    done
    [ -f candles.db-wal ] || fail "cp: the refused start folded the killed run's log in"
  fi

  # The guide's restore, with the bot stopped.
  sqlite3 candles.db ".restore '$work/backup-$end.db'" || fail "$end: .restore failed"
  [ "$(sqlite3 candles.db "PRAGMA integrity_check")" = ok ] || fail "$end: the restored store is damaged"
  [ "$(state candles.db)" = "$backup" ] || fail "$end: the restored store is not the backup"

  # The bot starts on it and finds the backup's paper account.
  TZ=UTC "$demo" --days 0.5 > third.out 2>&1 || fail "$end: the bot did not start on the restored store: $(tail -20 third.out)"
  for bad in "malformed" "ERROR" "Fatal exception"; do
    if grep -q "$bad" third.out; then fail "$end: the start on the restored store said '$bad': $(grep "$bad" third.out)"; fi
  done
  [ "$(paper_line third.out)" = "$expected" ] ||
    fail "$end: the start found '$(paper_line third.out)', the backup holds '$expected'"
done
echo "store restore: the backup's state after a clean end and after kill -9"
