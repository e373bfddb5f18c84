#!/usr/bin/env bash
# qzsimulate's words refused before anything runs: status 2 and one line
# that names the option and what it takes (the line begins with the text
# given).
#   simulation/tools/options_test.sh <qzsimulate>
set -euo pipefail
tool="$1"
failed=0
# words | the line on the error output
while IFS='|' read -r words text; do
  set +e
  # shellcheck disable=SC2086
  out="$("$tool" $words 2>&1 > /dev/null)"
  got=$?
  set -e
  if [ "$got" != 2 ] || [[ "$out" != "$text"* ]] || [ "$(wc -l <<< "$out")" != 1 ]; then
    echo "qzsimulate $words: status $got, said: $out" >&2
    echo "  wanted status 2 and: $text" >&2
    failed=1
  fi
done <<'CASES'
--seed x|qzsimulate: --seed takes a whole number from 0 to 4294967295, not 'x'
--seed 5.0|qzsimulate: --seed takes a whole number from 0 to 4294967295, not '5.0'
--seed -1|qzsimulate: --seed takes a whole number from 0 to 4294967295, not '-1'
--seed 4294967296|qzsimulate: --seed takes a whole number from 0 to 4294967295, not '4294967296'
--seed 7 --hours 0|qzsimulate: --hours takes a whole number from 1 to 2147483647, not '0'
--seed 7 --hours 2147483648|qzsimulate: --hours takes a whole number from 1 to 2147483647, not '2147483648'
--seed 7 --clean-hours -1|qzsimulate: --clean-hours takes a whole number from 0 to 2147483647, not '-1'
--seed 7 --venue bitmex|qzsimulate: --venue takes binance or kucoin, not 'bitmex'
--seed 7 --faults all,-nosuch|qzsimulate: --faults: unknown fault kind '-nosuch' (known: all, every, none,
--seed|qzsimulate: --seed wants a value
--seeds 7|qzsimulate: unknown argument '--seeds': -h lists the options
CASES
[ "$failed" = 0 ] && echo "qzsimulate options: passed"
exit "$failed"
