#!/usr/bin/env bash
# End-to-end: the backtester runs the rebalancing sample over the project's
# sample candles in a scratch folder and leaves its ranked result.
#   sample_rebal_test.sh <qzbacktest binary> <sample folder>
set -euo pipefail
bin="$1"
sample="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$sample/data" "$sample/qzbacktest_rebal.ini" "$work/"
cd "$work"
"$bin" -c qzbacktest_rebal.ini > out.txt 2>&1 || { cat out.txt; exit 1; }
grep -q "Added strategy 'Rebalance' - Rebalancing Portfolio" out.txt || { cat out.txt; exit 1; }
test -s qzbacktest_end_out.csv || { echo "no qzbacktest_end_out.csv"; cat out.txt; exit 1; }
# At least one ranked set traded: an interval equity other than the start balance.
if ! awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) if ($i == "a_equity") c = i; next }
              c && $c + 0 != 1000 { found = 1 } END { exit found ? 0 : 1 }' qzbacktest_end_out.csv; then
  echo "no set traded"; cat qzbacktest_end_out.csv; exit 1
fi
echo "ok"
