#!/usr/bin/env bash
# The whole test suite: style check, the native suite, the suite under
# ASan + UBSan and under TSan, the Windows DLL with its tests under Wine, and
# the fuzz targets for a bounded time (FUZZ_SECONDS each, default 60).
# Usage: scripts/test.sh [native|asan|tsan|mingw|format|fuzz ...]  (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/vexlor-ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(format native asan tsan mingw fuzz)

summary=()
run_preset() {
  local preset=$1
  echo "=== $preset ==="
  if [ "$preset" = mingw ]; then
    # The DLL's image libraries, cross-built once and cached.
    VEXLOR_WIN_DEPS_DIR="$(scripts/build-win-deps.sh)"
    export VEXLOR_WIN_DEPS_DIR
  fi
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  local env=()
  case $preset in
    asan) env=(ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1) ;;
    tsan) env=(TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1) ;;
  esac
  env "${env[@]}" ctest --preset "$preset" -j "$jobs"
  summary+=("$preset: passed")
}

# Each fuzz target runs from its seed corpus under tests/fuzz/corpus/<name>/;
# what it finds is kept in build/fuzz/corpus/<name>/, crashes in build/fuzz/.
fuzz_targets=(mask)
run_fuzz() {
  echo "=== fuzz ==="
  cmake --preset fuzz >/dev/null
  local target
  for target in "${fuzz_targets[@]}"; do
    cmake --build --preset fuzz -j "$jobs" --target "vexlor_${target}_file_fuzz"
    mkdir -p "build/fuzz/corpus/$target"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "build/fuzz/tests/fuzz/vexlor_${target}_file_fuzz" -max_total_time="${FUZZ_SECONDS:-60}" \
      -max_len=4096 -timeout=10 -print_final_stats=1 -artifact_prefix=build/fuzz/ \
      "build/fuzz/corpus/$target" "tests/fuzz/corpus/$target"
  done
  summary+=("fuzz: no crash in ${FUZZ_SECONDS:-60} s per target")
}

for stage in "${stages[@]}"; do
  case $stage in
    format)
      echo "=== format ==="
      git ls-files -- '*.h' '*.cpp' '*.c' | xargs clang-format --dry-run -Werror
      summary+=("format: clean")
      ;;
    native|asan|tsan|mingw) run_preset "$stage" ;;
    fuzz) run_fuzz ;;
    *) echo "unknown stage $stage" >&2; exit 2 ;;
  esac
done
printf '%s\n' "${summary[@]}"
