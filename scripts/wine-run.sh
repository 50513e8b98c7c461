#!/usr/bin/env bash
# Runs a Windows test binary under Wine without Wine's own chatter, on the X
# display of $DISPLAY when there is one (scripts/test.sh starts Xvfb for it;
# without one, the tests that show windows skip). Each build tree keeps its
# own Wine prefix.
set -euo pipefail
exe="$1"; shift
: "${WINEPREFIX:=$(cd "$(dirname "$exe")" && pwd)/.wineprefix}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine64=/usr/lib/wine/wine64
[ -x "$wine64" ] || wine64=wine
exec "$wine64" "$exe" "$@"
