# shellcheck shell=bash
# What the tests of the demo scripts share: a clone of the project as a user
# has it (sample/ and the demo scripts) in a temporary folder that goes away
# with the test, the scripts run on the build given (without building), and
# `fail`, which ends the test with its reason.
#   . "$(dirname "${BASH_SOURCE[0]}")/script_test_clone.sh" "walk-through" "$1"
#   "$clone/scripts/demo-backtest.sh" || fail "the sample failed"
set -euo pipefail
test_name="$1"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export QZ_BUILD_DIR="$2" QZ_SKIP_BUILD=1
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "$test_name: $*" >&2
  exit 1
}
clone="$work/clone"
mkdir -p "$clone/scripts"
cp -r "$root/sample" "$clone/"
cp -r "$root/scripts/demo-bot.sh" "$root/scripts/demo-backtest.sh" "$root/scripts/demo-row.sh" \
  "$root/scripts/lib" "$clone/scripts/"
