#!/usr/bin/env bash
# The going-live guide's backup and restore, followed with the paper bot on
# the sample's candles: the store is backed up with SQLite's ".backup" after
# a first run, a second run ends (cleanly, or by kill -9, which leaves the
# store's -wal and -shm beside it), the backup goes back, and the bot starts
# on the restored store, which holds exactly the backup's state; the equity
# file, not restored, keeps one timeline (the rows after the store's last
# run are set aside into the file the start names). After the clean end the
# backup goes back with ".restore"; after the kill, the backup copied over
# the store with cp first (the way the guide warns against) is refused at
# the start as a damaged store, and the command that refusal names puts the
# backup back.
#   qzbot/demo/store_restore_test.sh <build folder>
# shellcheck source=qzbot/demo/script_test_clone.sh
. "$(dirname "${BASH_SOURCE[0]}")/script_test_clone.sh" "store restore" "$1"
demo="$QZ_BUILD_DIR/qzbot/demo/qzbot_demo"
command -v sqlite3 > /dev/null || fail "the sqlite3 program is missing (scripts/deps.txt)"

# The state a store holds: every table's rows, in one text.
state() { sqlite3 "$1" ".dump"; }
# The line the bot's start prints about the paper account it found.
paper_line() { grep -m1 "paper account restored from the store: " "$1" || true; }
# Whether an equity file's rows (below its header) are in time order.
in_time_order() { awk -F, 'NR > 1 { if ($1 + 0 < last) exit 1; last = $1 + 0 }' "$1"; }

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
    # over the copied file. The demo refuses the store by name before it
    # reads anything, before its bot starts or the chat hears of it.
    cp "$work/backup-$end.db" candles.db
    code=0
    TZ=UTC "$demo" --days 0.5 > copied.out 2>&1 || code=$?
    [ "$code" = 1 ] || fail "cp: the start on a backup copied over the killed store ended with $code: $(tail -20 copied.out)"
    grep -q "^qzbot_demo: the store '$bot/candles.db' is damaged (" copied.out ||
      fail "cp: the start did not name the damaged store: $(head -30 copied.out)"
    if grep -q '^chat |' copied.out; then fail "cp: the chat heard of a refused start: $(grep '^chat |' copied.out)"; fi
    for absent in "QZBot V" "paper account restored" "Initializing exchange"; do
      if grep -q "$absent" copied.out; then fail "cp: the refused start went on to '$absent'"; fi
    done
    [ -f candles.db-wal ] || fail "cp: the refused start folded the killed run's log in"
    # The way back the refusal names, with the backup filled in: the script
    # beside the program, which moves the damaged mix aside with its log.
    command="$(sed -n "s/^qzbot_demo: the store .* back with restore-store.sh: \(.*\) BACKUP$/\1/p" copied.out)"
    [ "$command" = "$(dirname "$demo")/restore-store.sh $bot/candles.db" ] ||
      fail "cp: the refusal names no restore-store.sh with the store: $(grep '^qzbot_demo' copied.out)"
    $command "$work/backup-$end.db" > restore.out 2>&1 || fail "cp: the named restore failed: $(cat restore.out)"
    aside="$(sed -n "s/^the store '.*' is damaged (.*): moved aside as '\(.*\)' with its -wal and -shm$/\1/p" restore.out)"
    [ -f "$aside" ] && [ -f "$aside-wal" ] && [ ! -e candles.db-wal ] ||
      fail "cp: the damaged store was not moved aside with its log: $(cat restore.out); $(ls)"
  else
    # The guide's restore, with the bot stopped.
    sqlite3 candles.db ".restore '$work/backup-$end.db'" || fail "$end: .restore failed"
  fi
  [ "$(sqlite3 candles.db "PRAGMA integrity_check")" = ok ] || fail "$end: the restored store is damaged"
  [ "$(state candles.db)" = "$backup" ] || fail "$end: the restored store is not the backup"

  # The bot starts on it and finds the backup's paper account.
  cp equity.csv "$work/equity-$end.csv"
  TZ=UTC "$demo" --days 0.5 > third.out 2>&1 || fail "$end: the bot did not start on the restored store: $(tail -20 third.out)"
  for bad in "malformed" "ERROR" "Fatal exception"; do
    if grep -q "$bad" third.out; then fail "$end: the start on the restored store said '$bad': $(grep "$bad" third.out)"; fi
  done
  [ "$(paper_line third.out)" = "$expected" ] ||
    fail "$end: the start found '$(paper_line third.out)', the backup holds '$expected'"
  # The equity file goes on from the store's last run; the rows of the runs
  # the store does not know are all in the file the start names.
  in_time_order equity.csv || fail "$end: the equity file is out of time order: $(cut -c1-40 equity.csv)"
  set_aside="$(sed -n "s/.* set aside into '\([^']*\)' (the file keeps .*/\1/p" third.out | head -1)"
  if [ "$end" = clean ] || [ -n "$set_aside" ]; then
    [ -f "$set_aside" ] || fail "$end: the start set no rows aside: $(grep -A2 WARNING third.out)"
    moved=$(($(wc -l < "$set_aside") - 1))
    [ "$(tail -n "$moved" "$work/equity-$end.csv")" = "$(tail -n +2 "$set_aside")" ] ||
      fail "$end: the rows set aside are not the equity file's last $moved"
    case "$(cat equity.csv)" in "$(head -n "-$moved" "$work/equity-$end.csv")"*) ;; *) fail "$end: the equity file lost rows of the store's runs" ;; esac
  fi
done
echo "store restore: the backup's state after a clean end and after kill -9"

# The guide's sections 8 and 9 as written (docs/going-live.md): its blocks
# are run by bash with only the paths moved into the test's folder (the
# bot's home, /opt/corvane, the day of a backup) and with stand-ins for what
# the machine does around them: systemctl runs the paper demo as the
# service would run the installed bot, runuser runs the command as it is,
# git names the new version, cmake's install lays out a version's folder.
guide="$root/docs/going-live.md"
home="$work/home/trader"
opt="$work/opt/corvane"
stubs="$work/stubs"
bot="$home/bot"
today="$(date +%F)"
mkdir -p "$stubs" "$bot" "$home/backup" "$home/corvane/scripts" "$opt"
cp -r "$clone/sample/data" "$bot/"
cp "$clone/sample/qzbot-demo.ini" "$bot/qzbot.ini"
printf '#!/bin/sh\nexit 0\n' > "$home/corvane/scripts/test.sh"
chmod +x "$home/corvane/scripts/test.sh"
cat > "$stubs/runuser" << 'STUB'
#!/usr/bin/env bash
while [ "$1" != "--" ]; do shift; done
shift
exec "$@"
STUB
cat > "$stubs/git" << 'STUB'
#!/usr/bin/env bash
case " $* " in *" rev-parse "*) echo 5b7e9d2 ;; *) echo "Already up to date." ;; esac
STUB
cat > "$stubs/cmake" << STUB
#!/usr/bin/env bash
[ "\$1" = --install ] && [ "\$3" = --prefix ] || exit 64
[ -e "\$4" ] && exit 1
mkdir -p "\$4/bin" && ln -s "$demo" "\$4/bin/qzbot_demo" && cp "$root/scripts/restore-store.sh" "\$4/bin/"
STUB
# The service: the installed version's paper demo in the bot's folder for
# QZ_DAYS simulated days; what the store holds as it starts is kept.
cat > "$stubs/systemctl" << STUB
#!/usr/bin/env bash
[ "\$2" = qzbot ] || exit 64
case "\$1" in
  stop) exit 0 ;;
  start)
    cd "$bot" && sqlite3 candles.db ".dump" > "$work/at-start.dump" &&
      TZ=UTC "$opt/current/bin/qzbot_demo" --ini qzbot.ini --days "\${QZ_DAYS:-1}" > "$work/service.out" 2>&1 ;;
  *) exit 64 ;;
esac
STUB
printf '#!/bin/sh\ntail -n 50 "%s"\n' "$work/service.out" > "$stubs/journalctl"
chmod +x "$stubs"/*
export PATH="$stubs:$PATH"

# The indented blocks of the guide's section "## N.", each into "$2<i>",
# its paths moved.
blocks() {
  awk -v sec="## $1." -v out="$2" '
    /^## / { in_section = index($0, sec) == 1 }
    in_section && /^    / { if (!in_block) { n++; in_block = 1 } sub(/^    /, ""); print > (out n); next }
    { in_block = 0 }' "$guide"
  sed -i -e "s#/home/trader#$home#g" -e "s#/opt/corvane#$opt#g" -e "s#2024-03-01#$today#g" "$2"*
}
blocks 8 "$work/s8-"
blocks 9 "$work/s9-"
grep -q "backup '$home/backup/candles-before-\$version.db'" "$work/s8-1" || fail "guide 8: the upgrade keeps no backup: $(cat "$work/s8-1")"
grep -q "restore-store.sh $bot/candles.db $home/backup/candles-before-5b7e9d2.db" "$work/s8-3" ||
  fail "guide 8: the rollback restores no backup the upgrade made: $(cat "$work/s8-3")"
# The crontab line's command, as cron runs it.
sed -e 's/^[^ ]* [^ ]* [^ ]* [^ ]* [^ ]* //' -e 's/\\%/%/g' "$work/s9-1" > "$work/s9-backup"
grep -q "restore-store.sh $bot/candles.db $home/backup/candles-$today.db" "$work/s9-2" ||
  fail "guide 9: the restore names no backup the night's line made: $(cat "$work/s9-2")"
run_block() { (cd "$home" && bash -e "$1") > "$work/block.out" 2>&1 || fail "$2 failed: $(cat "$work/block.out") $(tail -5 "$work/service.out")"; }
paper_at_start() { paper_line "$work/service.out"; }

# The old version runs.
"$stubs/cmake" --install build --prefix "$opt/3f2a1c0"
ln -sfn "$opt/3f2a1c0" "$opt/current"
QZ_DAYS=7 systemctl start qzbot || fail "guide: the first run failed: $(tail -5 "$work/service.out")"
before_store="$(state "$bot/candles.db")"
before_equity="$(cat "$bot/equity.csv")"
QZ_DAYS=3 run_block "$work/s8-1" "guide 8: the upgrade"
[ "$(readlink "$opt/current")" = "$opt/5b7e9d2" ] || fail "guide 8: the upgrade did not switch"
[ "$(state "$home/backup/candles-before-5b7e9d2.db")" = "$before_store" ] || fail "guide 8: the backup is not the store before the upgrade"
[ "$(cat "$home/backup/equity-before-5b7e9d2.csv")" = "$before_equity" ] || fail "guide 8: the equity file's backup is not the one before"
upgraded="$(paper_at_start)"
[ -n "$upgraded" ] || fail "guide 8: the upgraded start named no paper account: $(head -30 "$work/service.out")"
[ "$(state "$bot/candles.db")" != "$before_store" ] || fail "guide 8: the upgraded run left the store as it was"
# Going back, with the store of before the upgrade.
run_block "$work/s8-3" "guide 8: the rollback"
[ "$(readlink "$opt/current")" = "$opt/3f2a1c0" ] || fail "guide 8: the rollback did not switch back"
[ "$(cat "$work/at-start.dump")" = "$before_store" ] || fail "guide 8: the rollback's start found another store than the backup"
[ "$(paper_at_start)" = "$upgraded" ] || fail "guide 8: the rollback's start found '$(paper_at_start)', the backup holds '$upgraded'"
[ -f "$bot/equity-after-5b7e9d2.csv" ] || fail "guide 8: the newer equity file was not kept aside"
case "$(cat "$bot/equity.csv")" in "$before_equity"*) ;; *) fail "guide 8: the equity file does not go on from the backup's" ;; esac
run_block "$work/s8-2" "guide 8: going back without the store"

# The night's backup, then a restore after a clean end and after kill -9.
for end in clean kill; do
  rm -f "$bot"/equity-after-*.csv
  run_block "$work/s9-backup" "guide 9: the night's backup ($end)"
  backup_store="$(state "$home/backup/candles-$today.db")"
  backup_equity="$(cat "$home/backup/equity-$today.csv")"
  if [ "$end" = clean ]; then
    QZ_DAYS=2 systemctl start qzbot || fail "guide 9: the run after the backup failed"
  else
    (cd "$bot" && TZ=UTC exec "$opt/current/bin/qzbot_demo" --ini qzbot.ini --days 60 > "$work/killed.out" 2>&1) &
    pid=$!
    for ((i = 0; i < 600; ++i)); do
      [ "$(grep -c -- "---- simulated" "$work/killed.out" || true)" -ge 3 ] && break
      sleep 0.05
    done
    kill -9 "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
    [ -f "$bot/candles.db-wal" ] || fail "guide 9: no candles.db-wal beside the store after kill -9"
  fi
  run_block "$work/s9-2" "guide 9: the restore after a $end end"
  [ "$(cat "$work/at-start.dump")" = "$backup_store" ] || fail "guide 9 ($end): the start found another store than the backup"
  case "$(cat "$bot/equity.csv")" in "$backup_equity"*) ;; *) fail "guide 9 ($end): the equity file does not go on from the backup's" ;; esac
  [ -f "$bot/equity-after-$today.csv" ] || fail "guide 9 ($end): the newer equity file was not kept aside"
  if grep -q "malformed\|Fatal exception" "$work/service.out"; then fail "guide 9 ($end): $(grep "malformed\|Fatal" "$work/service.out")"; fi
  [ -n "$(paper_at_start)" ] || fail "guide 9 ($end): the start after the restore named no paper account"
done
# The night's restore over a store cut short (as a full disk or a crash of
# the machine leaves it) and over a store that is gone: the damaged store is
# moved aside under the name the script says, and the bot starts on the
# backup. A missing store in a folder that is no bot's stays refused.
for end in damaged missing; do
  rm -f "$bot"/equity-after-*.csv
  run_block "$work/s9-backup" "guide 9: the night's backup ($end)"
  backup_store="$(state "$home/backup/candles-$today.db")"
  QZ_DAYS=2 systemctl start qzbot || fail "guide 9: the run after the backup failed ($end)"
  if [ "$end" = damaged ]; then
    truncate -s "$(($(stat -c %s "$bot/candles.db") / 2))" "$bot/candles.db"
    cp "$bot/candles.db" "$work/cut.db"
  else
    rm "$bot/candles.db"
  fi
  run_block "$work/s9-2" "guide 9: the restore over a $end store"
  [ "$(cat "$work/at-start.dump")" = "$backup_store" ] || fail "guide 9 ($end): the start found another store than the backup"
  if grep -q "malformed\|Fatal exception" "$work/service.out"; then fail "guide 9 ($end): $(grep "malformed\|Fatal" "$work/service.out")"; fi
  if [ "$end" = damaged ]; then
    aside="$(sed -n "s#^the store '$bot/candles.db' is damaged (.*): moved aside as '\(.*\)'.*#\1#p" "$work/block.out")"
    case "$aside" in "$bot/candles.db.damaged-"*) ;; *) fail "guide 9: the damaged store's new name was not said: $(cat "$work/block.out")" ;; esac
    cmp -s "$aside" "$work/cut.db" || fail "guide 9: '$aside' is not the damaged store"
  else
    grep -q "^there is no store '$bot/candles.db' (.* is beside it): the backup goes into a new one" "$work/block.out" ||
      fail "guide 9: the restore into a missing store said: $(cat "$work/block.out")"
  fi
done
mkdir "$work/elsewhere"
if "$opt/current/bin/restore-store.sh" "$work/elsewhere/candles.db" "$home/backup/candles-$today.db" > "$work/block.out" 2>&1 ||
  ! grep -q "there is no store '$work/elsewhere/candles.db', and nothing beside it is a bot's" "$work/block.out" ||
  [ -n "$(ls -A "$work/elsewhere")" ]; then
  fail "guide 9: a missing store in a folder that is no bot's was not refused: $(cat "$work/block.out")"
fi

# A rollback to a backup that is not there is refused: the bot starts again
# on the store as it was.
sed "s#candles-before-5b7e9d2.db#candles-before-nosuch.db#" "$work/s8-3" > "$work/s8-nosuch"
kept_store="$(state "$bot/candles.db")"
(cd "$home" && bash "$work/s8-nosuch") > "$work/block.out" 2>&1 || true
grep -q "there is no backup '$home/backup/candles-before-nosuch.db': nothing restored" "$work/block.out" || fail "guide 8: $(cat "$work/block.out")"
[ "$(cat "$work/at-start.dump")" = "$kept_store" ] || fail "guide 8: a refused rollback changed the store"
echo "store restore: the guide's upgrade, rollback, backup and restores run as written, also over a damaged and a missing store"
