#!/usr/bin/env bash
# The main job: builds the library and shows it working.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/vexlor-ccache}"
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" --target vexlor_hello
build/native/tools/vexlor_hello
