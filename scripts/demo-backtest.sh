#!/usr/bin/env bash
# The backtester on the shipped sample: builds qzbacktest, copies sample/ (its
# backtest configurations and real hourly candles) into a fresh demo-run/ and
# runs it there. Afterwards demo-run/ holds the ranked result
# qzbacktest_end_out.csv and the archive qzbacktest.zip with every run's
# protocols and result files.
#   scripts/demo-backtest.sh            build in build/, run qzbacktest.ini (QuadReg) in demo-run/
#   scripts/demo-backtest.sh -c qzbacktest_ma3.ini   another sample (_ma3, _rebal, _new)
#   scripts/demo-backtest.sh -nof       extra words go to qzbacktest
#   QZ_JOBS=4 scripts/demo-backtest.sh  fewer parallel compile jobs
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QZ_BUILD_DIR:-$root/build}"
run="${QZ_DEMO_DIR:-$root/demo-run}"
"$root/scripts/setup.sh"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j "${QZ_JOBS:-$(nproc)}" --target qzbacktest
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
