#!/usr/bin/env bash
# Puts a backup of the bot's store back, once the backup has shown that it
# is one: the file is there, SQLite's integrity check finds it sound, and it
# holds the bot's tables. A backup that is not there, is damaged or holds no
# store of the bot is refused and the store is left as it was (SQLite's
# ".restore" of a missing file would empty the store and end with status 0).
# Stop the bot first: a store a bot runs on is refused.
# A sound store gets the backup through SQLite's own restore, which writes
# through the store's own log, so it is right after a clean end and after a
# kill alike (never copy a backup over the store with cp). A damaged store
# (SQLite finds it malformed, or no database at all) is moved aside with its
# -wal and -shm files, under a name said on the way (STORE.damaged-<time>),
# and the backup goes into a new file that takes the store's name once it is
# whole and sound. A missing store is restored into when its folder is a
# bot's (the store's lock file or unwritten orders, equity.csv, qzbot.log or
# a configuration naming the store beside it); a folder without any of them
# is refused as a wrong one. See docs/going-live.md, sections 8 and 9.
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
check="$(sqlite3 -readonly "$backup" "PRAGMA integrity_check" 2>&1 | head -3)" || true
[ "$check" = ok ] || fail "the backup '$backup' is damaged ($check): nothing restored, the store is as it was"
for table in orders coindata paper_account candles_1h; do
  found="$(sqlite3 -readonly "$backup" "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='$table'")"
  [ "$found" = 1 ] || fail "the backup '$backup' holds no table '$table': no store of the bot, nothing restored"
done

# The store's own path, its symbolic links followed: the bot keeps its lock
# (and SQLite its -wal and -shm) beside it.
real="$(readlink -f -- "$store")" || fail "the folder of the store '$store' does not exist (a wrong folder?): nothing restored"
case "$real" in
  *"'"* | *'"'*) fail "a name with a quote is refused: '$real'" ;;
esac
[ ! -d "$real" ] || fail "the store '$store' is a folder: nothing restored"
folder="$(dirname -- "$real")"
name="$(basename -- "$real")"

# What beside a missing store shows that the folder is a bot's: the store's
# own files, the guide's names, or a configuration whose dbfile names it.
trace_of_a_bot() {
  local file value
  for file in "$real.lock" "$real.unwritten" "$folder/equity.csv" "$folder/qzbot.log"; do
    [ -e "$file" ] && echo "$file" && return 0
  done
  for file in "$folder"/*.ini; do
    [ -f "$file" ] || continue
    while IFS= read -r value; do
      value="${value#*=}"
      value="$(echo "$value" | sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//')"
      case "$value" in "$name" | */"$name") echo "$file" && return 0 ;; esac
    done < <(grep -E '^[[:space:]]*dbfile[[:space:]]*=' "$file" 2> /dev/null | head -20)
  done
  return 1
}
if [ ! -e "$real" ]; then
  trace="$(trace_of_a_bot)" ||
    fail "there is no store '$store', and nothing beside it is a bot's (the store's lock file, equity.csv, qzbot.log, a configuration naming it): a wrong folder? nothing restored"
fi

# A bot holds an flock on its store and on "<store>.lock" while it runs;
# the restore holds both until it ends, so no bot starts on a half-done one.
[ -e "$real.lock" ] || : >> "$real.lock" || fail "cannot make the store's lock file '$real.lock': nothing restored"
exec 8< "$real.lock"
flock -n 8 || fail "a bot runs on '$store' (it holds the store's lock): stop it first, nothing restored"
if [ -e "$real" ]; then
  exec 9< "$real"
  flock -n 9 || fail "a bot runs on '$store' (it holds the store's lock): stop it first, nothing restored"
fi

if [ -e "$real" ]; then
  code=0
  said="$(sqlite3 -readonly "$real" "PRAGMA integrity_check" 2>&1)" || code=$?
  damage="$(printf '%s\n' "$said" | head -3 | sed -e 's/^Error: //' -e 's/^in prepare, //' -e 's/^stepping, //' | paste -sd ' ')"
  if [ "$said" = ok ]; then
    sqlite3 "$real" ".restore '$backup'"
    [ "$(sqlite3 -readonly "$real" "PRAGMA integrity_check")" = ok ] || fail "the restored store '$store' is damaged"
    echo "restored '$store' from '$backup' ($(sqlite3 -readonly "$real" "SELECT count(*) FROM orders") orders in the journal)"
    exit 0
  fi
  # Only SQLite's words for a damaged file move a store aside; a store it
  # cannot read for another reason (rights, a full disk) stays as it is.
  case "$code:$said" in
    0:* | *malformed* | *"not a database"*) ;;
    *) fail "cannot read the store '$store' ($damage): nothing restored, the store is as it was" ;;
  esac
fi

# The backup goes into a new file beside the store, checked whole before it
# takes the store's name (a read-write look, which removes its own -wal and
# -shm as it ends).
fresh="$real.restoring"
rm -f -- "$fresh" "$fresh-wal" "$fresh-shm"
trap 'rm -f -- "$fresh" "$fresh-wal" "$fresh-shm"' EXIT
sqlite3 "$fresh" ".restore '$backup'" || fail "restoring into '$fresh' failed: nothing restored, the store is as it was"
if [ "$(sqlite3 "$fresh" "PRAGMA integrity_check" 2>&1)" != ok ] || [ -e "$fresh-wal" ]; then
  fail "the backup restored into '$fresh' is not sound: nothing restored, the store is as it was"
fi
journal="$(sqlite3 "$fresh" "SELECT count(*) FROM orders")"
[ ! -e "$real" ] || chmod --reference="$real" -- "$fresh" 2> /dev/null || true

# The damaged store, or a log left without its store, keeps its files
# together under a new name (SQLite reads "X-wal" as the log of "X").
if [ -e "$real" ]; then kind=damaged; else kind=missing; fi
stamp="$(date +%Y-%m-%d_%H%M%S)"
aside="$real.$kind-$stamp"
for ((n = 2; ; ++n)); do
  [ -e "$aside" ] || [ -e "$aside-wal" ] || [ -e "$aside-shm" ] || break
  aside="$real.$kind-$stamp-$n"
done
moved="" logs="" log_names=""
for part in "" -wal -shm; do
  if [ -e "$real$part" ]; then
    mv -- "$real$part" "$aside$part" ||
      fail "cannot move '$real$part' aside as '$aside$part'${moved:+ ('$real' is moved aside as '$aside')}: nothing restored"
    if [ -z "$part" ]; then moved=1; else
      logs="${logs:+$logs and }$part" log_names="${log_names:+$log_names and }'$aside$part'"
    fi
  fi
done
if [ "$kind" = damaged ]; then
  echo "the store '$store' is damaged ($damage): moved aside as '$aside'${logs:+ with its $logs}"
else
  echo "there is no store '$store' ('$trace' is beside it): the backup goes into a new one${logs:+; the log files left without it moved aside as $log_names}"
fi
trap - EXIT
mv -T -- "$fresh" "$real" || fail "cannot rename '$fresh' to '$real': the backup is in '$fresh'${moved:+, the damaged store in '$aside'}"
echo "restored '$store' from '$backup' into a new file ($journal orders in the journal)"
