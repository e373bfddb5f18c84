#!/usr/bin/env bash
# Puts a backup of the bot's store back with SQLite's own restore, once the
# backup has shown that it is one: the file is there, SQLite's integrity
# check finds it sound, and it holds the bot's tables. A backup that is not
# there, is damaged or holds no store of the bot is refused and the store is
# left as it was (SQLite's ".restore" of a missing file would empty the
# store and end with status 0). Stop the bot first: a store a bot runs on is
# refused. ".restore" writes through the store's own log, so it is right
# after a clean end and after a kill alike (never copy a backup over the
# store with cp). See docs/going-live.md, sections 8 and 9.
#   restore-store.sh STORE BACKUP
#   restore-store.sh /home/trader/bot/candles.db /home/trader/backup/candles-2024-03-01.db
set -euo pipefail
# Installed alone (bin/restore-store.sh): it reads no other script.
case "${1:-}" in
  -h | --help)
    sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed -e '$d' -e 's/^# \{0,1\}//'
    exit 0
    ;;
esac
fail() {
  echo "restore-store.sh: $*" >&2
  exit 1
}
[ $# -eq 2 ] || {
  echo "usage: restore-store.sh STORE BACKUP" >&2
  exit 2
}
store="$1" backup="$2"
command -v sqlite3 > /dev/null || fail "the sqlite3 program is missing (apt-get install sqlite3)"
case "$backup$store" in
  *"'"* | *'"'*) fail "a name with a quote is refused: '$store', '$backup'" ;;
esac
[ -f "$backup" ] || fail "there is no backup '$backup': nothing restored, the store is as it was"
[ -f "$store" ] || fail "there is no store '$store' (a wrong folder?): nothing restored"
check="$(sqlite3 -readonly "$backup" "PRAGMA integrity_check" 2>&1 | head -3)" || true
[ "$check" = ok ] || fail "the backup '$backup' is damaged ($check): nothing restored, the store is as it was"
for table in orders coindata paper_account candles_1h; do
  found="$(sqlite3 -readonly "$backup" "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='$table'")"
  [ "$found" = 1 ] || fail "the backup '$backup' holds no table '$table': no store of the bot, nothing restored"
done
# The bot holds an flock on its store while it runs.
exec 9< "$store"
flock -n 9 || fail "a bot runs on '$store' (it holds the store's lock): stop it first, nothing restored"
sqlite3 "$store" ".restore '$backup'"
exec 9<&-
[ "$(sqlite3 -readonly "$store" "PRAGMA integrity_check")" = ok ] || fail "the restored store '$store' is damaged"
echo "restored '$store' from '$backup' ($(sqlite3 -readonly "$store" "SELECT count(*) FROM orders") orders in the journal)"
