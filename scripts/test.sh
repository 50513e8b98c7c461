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

# One virtual X server for the tests that show preview windows, started on
# a free display number and stopped when the script ends. Without it (no
# Xvfb, or it does not come up within 10 s) those tests skip; the tests never
# use a display of the session that runs them.
unset DISPLAY
xvfb_pid=
xvfb_dir=
stop_xvfb() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  [ -z "$xvfb_dir" ] || rm -rf "$xvfb_dir"
}
trap stop_xvfb EXIT
start_xvfb() {
  [ -z "$xvfb_pid" ] || return 0
  if ! command -v Xvfb >/dev/null; then
    echo "no Xvfb: tests that show windows skip"
    return 0
  fi
  xvfb_dir=$(mktemp -d)
  # -noreset: the server must not reset when a test closes the last connection.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$xvfb_dir/display" 2>"$xvfb_dir/log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$xvfb_dir/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -s "$xvfb_dir/display" ]; then
    export DISPLAY=":$(head -n1 "$xvfb_dir/display")"
    echo "Xvfb on $DISPLAY"
  else
    echo "Xvfb did not start: tests that show windows skip"
    cat "$xvfb_dir/log" >&2 || true
  fi
}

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
  start_xvfb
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
