#!/usr/bin/env bash
# The benchmarks, with OpenCV installed so that the demosaic is measured
# beside OpenCV's Bayer conversion (the normal build does not need OpenCV).
# Usage: scripts/bench.sh [google-benchmark arguments, e.g. --benchmark_filter=Colour]
# Without arguments every benchmark runs five times in random order and the
# medians are reported, which keeps the comparison fair on a busy machine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if ! dpkg-query -W -f='${Status}' libopencv-dev 2>/dev/null | grep -q "install ok installed"; then
  echo "installing: libopencv-dev"
  export DEBIAN_FRONTEND=noninteractive
  if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi
  "${SUDO[@]}" apt-get update -qq
  "${SUDO[@]}" apt-get install -y -qq --no-install-recommends libopencv-dev
fi
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/vexlor-ccache}"
# A fresh configure, so that an earlier configure without OpenCV is redone.
cmake --preset native -U 'OpenCV*' >/dev/null
cmake --build --preset native -j "$(nproc)" --target vexlor_bench
args=("$@")
[ ${#args[@]} -gt 0 ] || args=(--benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
  --benchmark_report_aggregates_only=true)
exec build/native/bench/vexlor_bench "${args[@]}"
