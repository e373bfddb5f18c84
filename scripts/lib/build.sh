# shellcheck shell=bash
# What the scripts that build share: how many compiles, links and tests run
# at once, and what the compile cache gave a build.
#   jobs="$(job_count)"
#   CCACHE_STATSLOG="$build/ccache-stats.log" cmake --build "$build" -j "$jobs"
#   cache_summary "$build/ccache-stats.log"

# QZ_JOBS when set; else one a core this process may use (nproc honours
# taskset), but no more than the memory holds: a compile of a large test
# source with debug information, or a link of a test program, takes up to
# about QZ_JOB_MEMORY_MB (default 1000) megabytes.
job_count() {
  if [ -n "${QZ_JOBS:-}" ]; then
    echo "$QZ_JOBS"
    return
  fi
  local cores memory
  cores="$(nproc)"
  memory="$(awk '$1 == "MemAvailable:" { print int($2 / 1024) }' /proc/meminfo 2>/dev/null || true)"
  if [ -n "$memory" ] && [ "$((memory / ${QZ_JOB_MEMORY_MB:-1000}))" -lt "$cores" ]; then
    cores=$((memory / ${QZ_JOB_MEMORY_MB:-1000}))
    [ "$cores" -lt 1 ] && cores=1
  fi
  echo "$cores"
}

# One line: how many of the build's compiles the cache answered, and the
# sources it had to compile (the first ten), from ccache's stats log (the
# build ran with CCACHE_STATSLOG set to it). Nothing without ccache.
cache_summary() {
  [ -f "$1" ] || return 0
  awk '
    /^# / { file = substr($0, 3); next }
    $0 == "direct_cache_hit" || $0 == "preprocessed_cache_hit" { hits++ }
    $0 == "cache_miss" { misses++; if (misses <= 10) names = names " " file }
    END {
      line = sprintf("compile cache: %d of %d compiles reused", hits, hits + misses)
      if (misses > 0) line = line sprintf("; compiled:%s%s", names, misses > 10 ? " ..." : "")
      print line
    }' "$1"
}
