#!/usr/bin/env bash
# Fuzzing with libFuzzer (clang, AddressSanitizer + UBSan), build in build-fuzz/.
#   scripts/fuzz.sh TARGET SECONDS    fuzz one target that long
#   scripts/fuzz.sh --all SECONDS     fuzz every registered target that long each
#   scripts/fuzz.sh --list            the registered targets
#   scripts/fuzz.sh -h                this text
# Each run starts from a scratch copy of the target's corpus, with its
# dictionary, so the kept corpus is not flooded with generated inputs. Any
# finding (crash, sanitizer report, leak, timeout, out of memory) fails the
# run; the input that caused it is kept under build-fuzz/findings/TARGET/ --
# add it to the target's corpus once it is fixed, as a regression input.
# Environment: QZ_FUZZ_BUILD_DIR (build folder), QZ_FUZZ_JOBS (targets run at
# once with --all, default 2), QZ_FUZZ_MAX_LEN (longest generated input,
# default 16384 bytes), QZ_WERROR (ON: warnings in our code fail the build),
# QZ_JOBS (compile jobs, default every core the memory allows).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QZ_FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${QZ_FUZZ_JOBS:-2}"
max_len="${QZ_FUZZ_MAX_LEN:-16384}"
# shellcheck source=scripts/lib/usage.sh
. "$root/scripts/lib/usage.sh"
# shellcheck source=scripts/lib/build.sh
. "$root/scripts/lib/build.sh"
if help_asked "$@"; then
  script_usage "${BASH_SOURCE[0]}"
  exit 0
fi

usage() {
  sed -n '2,5p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

configure() {
  "$root/scripts/setup.sh"
  export CCACHE_STATSLOG="$build/ccache-stats.log"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
    -DQZ_FUZZ=ON -DQZ_TESTS=OFF -DQZ_BENCHMARKS=OFF -DQZ_WERROR="${QZ_WERROR:-OFF}" >/dev/null
}

# name binary corpus dict, one target a line
targets() { cat "$build/fuzz_targets.txt"; }

# run_one NAME SECONDS: fuzz one built target; the exit status tells.
run_one() {
  local name="$1" seconds="$2" line binary corpus dict
  line="$(targets | awk -F'\t' -v n="$name" '$1 == n')"
  if [ -z "$line" ]; then
    echo "fuzz.sh: no fuzz target '$name' (see scripts/fuzz.sh --list)" >&2
    return 2
  fi
  IFS=$'\t' read -r _ binary corpus dict <<<"$line"
  local work="$build/fuzz-work/$name" findings="$build/findings/$name"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$findings"
  cp -R "$corpus/." "$work/corpus/"
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len"
              -print_final_stats=1 -artifact_prefix="$findings/")
  [ -n "$dict" ] && args+=(-dict="$dict")
  echo "== fuzzing $name for ${seconds}s (log: $work/fuzz.log)"
  local status=0
  (cd "$work" && "$binary" "${args[@]}" "$work/corpus" >"$work/fuzz.log" 2>&1) || status=$?
  if [ "$status" -ne 0 ]; then
    echo "== $name: FINDING (exit status $status); inputs kept in $findings/" >&2
    tail -n 60 "$work/fuzz.log" >&2
    return 1
  fi
  echo "== $name: no finding ($(grep -a -m1 -o 'stat::number_of_executed_units: [0-9]*' "$work/fuzz.log" | awk '{print $2}') runs)"
}

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi

case "${1:-}" in
  --list)
    configure
    targets | cut -f1
    ;;
  --all)
    [ $# -eq 2 ] || usage
    configure
    rm -f "$CCACHE_STATSLOG"
    cmake --build "$build" --target qz_fuzz_targets -j "$(job_count)"
    cache_summary "$CCACHE_STATSLOG"
    mapfile -t names < <(targets | cut -f1)
    if [ ${#names[@]} -eq 0 ]; then
      echo "fuzz.sh: no fuzz targets registered" >&2
      exit 1
    fi
    export -f run_one targets
    export build max_len
    failed=0
    printf '%s\n' "${names[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1" "$2"' _ {} "$2" || failed=1
    if [ "$failed" -ne 0 ]; then
      echo "fuzz.sh: findings, see above" >&2
      exit 1
    fi
    echo "fuzz.sh: ${#names[@]} targets, no findings"
    ;;
  ""|-*)
    usage
    ;;
  *)
    [ $# -eq 2 ] || usage
    configure
    if ! targets | cut -f1 | grep -qxF -- "$1"; then
      echo "fuzz.sh: no fuzz target '$1' (see scripts/fuzz.sh --list)" >&2
      exit 2
    fi
    cmake --build "$build" --target "$1" -j "$(job_count)"
    run_one "$1" "$2"
    ;;
esac
