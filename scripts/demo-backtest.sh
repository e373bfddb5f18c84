#!/usr/bin/env bash
# The backtester on the shipped sample: builds qzbacktest, copies sample/ (its
# backtest configurations and real hourly candles) into a fresh folder of the
# sample's own and runs it there: demo-run/ for qzbacktest.ini,
# demo-run-ma3/ for qzbacktest_ma3.ini and so on, so that each sample keeps
# its result. Afterwards the folder holds the ranked result
# qzbacktest_end_out.csv and the archive qzbacktest.zip with every run's
# protocols and result files; scripts/demo-row.sh tries a row of it on the bot.
#   scripts/demo-backtest.sh            build in build/, run qzbacktest.ini (QuadReg) in demo-run/
#   scripts/demo-backtest.sh -c qzbacktest_ma3.ini   another sample (_ma3, _rebal, _new) in demo-run-ma3/
#   scripts/demo-backtest.sh -nof       extra words go to qzbacktest
#   QZ_JOBS=4 scripts/demo-backtest.sh  fewer parallel compile jobs
#   QZ_DEMO_DIR=/tmp/x scripts/demo-backtest.sh   run in that folder instead
#   scripts/demo-backtest.sh -h         the words it takes
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib/demo-folder.sh
. "$root/scripts/lib/demo-folder.sh"
usage() {
  cat << 'USAGE'
usage: scripts/demo-backtest.sh [-c SAMPLE.ini] [-o OUT] [-nof] [-w] [-dlo] [-g N [-s N]] [-r FILE]
  Runs the backtester on a copy of sample/ in a fresh folder of the sample's
  own: demo-run/ for qzbacktest.ini (the default), demo-run-ma3/ for
  qzbacktest_ma3.ini, ... (QZ_DEMO_DIR=folder: another one). The words go to
  qzbacktest (build/qzbacktest/qzbacktest -h explains them):
  -c SAMPLE.ini  the sample's configuration (qzbacktest_ma3.ini, _rebal, _new)
  -o OUT         another base name for the output files
  -nof           no protocol files per parameter set
  -w             write the caches to disk
  -dlo           download the candles only
  -g N, -s N     only generate N parameter sets (split into files of N with -s)
  -r FILE        run the parameter sets of FILE (a *_a_in.csv)
  -h, --help     print this text
USAGE
}
check_words usage "-c -o -g -s -r" "-nof -w -dlo" "$@"
build="${QZ_BUILD_DIR:-$root/build}"
run="$(demo_folder "$root" "$(sample_ini "$@")")"
build_targets "$root" "$build" qzbacktest
hold_folder "$run"
rm -rf "$run"
mkdir -p "$run"
cp -r "$root/sample/data" "$root/sample/"qzbacktest*.ini "$run/"
cd "$run"
# The sample's test dates are read as local midnight; UTC keeps them on the
# candles' own hours wherever the demo runs.
TZ=UTC "$build/qzbacktest/qzbacktest" "$@"
echo
echo "Done. Ranked results: $run/qzbacktest_end_out.csv"
echo "Protocols and result files: $run/qzbacktest.zip (unzip -l to list)"
