#!/usr/bin/env bash
# The main job: builds everything (library, vexlor tool, examples, tests) and
# shows a camera working with the vexlor tool, on the virtual camera: lists
# it, takes snapshots to PNG and TIFF, runs a 3-second live preview, changes
# the exposure and shows its effect on the mean brightness.
# The files go to build/demo/ (DEMO_DIR); the demo keeps its settings and its
# device table apart from the user's.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/vexlor-ccache}"
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)"

demo_dir=$(mkdir -p "${DEMO_DIR:-build/demo}" && cd "${DEMO_DIR:-build/demo}" && pwd)
rm -rf "$demo_dir/config"
export XDG_CONFIG_HOME="$demo_dir/config" VEXLOR_SHM_NAME="vexlor-demo-$$"
vexlor() {
  printf '\n$ vexlor %s\n' "$*"
  build/native/tools/vexlor/vexlor --sim 3150 "$@"
}

echo
echo "=== the virtual camera (VEXLOR_SIM=3150; see README.md for real cameras)"
vexlor list
vexlor info | sed -n '1,16p'

echo
echo "=== snapshots"
vexlor snap -o "$demo_dir/snapshot.png" --color-mode 8
vexlor snap -o "$demo_dir/snapshot.tiff" --color-mode 16

echo
echo "=== live preview for 3 seconds (a window on \$DISPLAY when there is one)"
vexlor preview --seconds 3 --color-mode 8

echo
echo "=== exposure and mean brightness"
vexlor set exposure 25
vexlor snap -o "$demo_dir/exposure-2.5ms.png"
vexlor set exposure 100
vexlor snap -o "$demo_dir/exposure-10ms.png"
vexlor get exposure exposure-us
echo "(four times the exposure: compare the mean brightness of the two snapshots)"

echo
echo "=== the files are in $demo_dir:"
ls -l "$demo_dir"/*.png "$demo_dir"/*.tiff
echo
echo "more: build/native/tools/vexlor/vexlor --help; examples in examples/ (built in build/native/examples/)"
