#!/usr/bin/env bash
# Tells the Telegram chat that a service stays down, so that a bot that no
# longer watches its stop-losses does not go unnoticed. Run by the unit
# docs/systemd/qzbot-stopped@.service when qzbot.service fails for good, or
# from cron (see docs/going-live.md).
#   QZ_NOTIFY_TOKEN=<bot token> QZ_NOTIFY_CHAT=<chat id> scripts/notify-stopped.sh qzbot.service
# The token goes to curl on its standard input, never on a command line that
# other users can read. QZ_NOTIFY_APIURL sets another Bot API address (the
# tests' server on 127.0.0.1).
set -euo pipefail
# Installed alone (bin/notify-stopped.sh): it reads no other script.
case "${1:-}" in
  -h | --help)
    sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed -e '$d' -e 's/^# \{0,1\}//'
    exit 0
    ;;
esac
unit="${1:?usage: notify-stopped.sh UNIT (the service that stopped)}"
token="${QZ_NOTIFY_TOKEN:?QZ_NOTIFY_TOKEN is not set: the token of the chat bot}"
chat="${QZ_NOTIFY_CHAT:?QZ_NOTIFY_CHAT is not set: the id of the chat (telegram.chatid)}"
api="${QZ_NOTIFY_APIURL:-https://api.telegram.org}"
# The unit's last result and exit status, where systemd can say them.
result="$(systemctl show -p Result -p ExecMainStatus "$unit" 2> /dev/null | tr '\n' ' ' || true)"
text="$unit on $(hostname) stopped and stays down${result:+ ($result)}: no stop-loss is watched until it runs again. Its last lines: journalctl -u $unit -n 50"
printf 'url = "%s/bot%s/sendMessage"\n' "$api" "$token" |
  curl --silent --show-error --fail --connect-timeout 10 --max-time 30 --config - \
    --data-urlencode "chat_id=$chat" --data-urlencode "text=$text" > /dev/null
echo "told chat $chat that $unit stays down"
