#!/usr/bin/env bash
# Cross-builds the image libraries of the Windows DLL (zlib, libpng,
# libjpeg-turbo, libtiff) as static mingw-w64 libraries from Debian's source
# packages, and prints the install prefix on stdout.
#
# The result is cached outside the source tree under
#   ${VEXLOR_WIN_DEPS_CACHE:-${XDG_CACHE_HOME:-~/.cache}/vexlor-win-deps}/<key>
# where the key covers this script, the toolchain file and the compiler, so a
# rerun (or another worktree, or a CI rerun with the cache restored) reuses it.
# Sources come only from the Debian archive: when the machine has no deb-src
# entry, one is added for bookworm main of deb.debian.org. Entries that no run
# has used for 30 days are removed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
cc=x86_64-w64-mingw32-gcc-posix

cache="${VEXLOR_WIN_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vexlor-win-deps}"
key="$({ cat "$0" "$toolchain"; $cc -dumpfullversion -dumpmachine; } | sha256sum | cut -c1-16)"
prefix="$cache/$key"
if [ -f "$prefix/.complete" ]; then
  touch "$prefix/.complete"
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
# Another run may have finished it while this one waited for the lock.
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

log="$cache/$key.log"
echo "building the Windows image libraries into $prefix (log: $log)" >&2
exec 3>&1 4>&2 >"$log" 2>&1
trap 'status=$?; [ $status -eq 0 ] || { tail -n 40 "$log" >&4; echo "build-win-deps failed, see $log" >&4; }' EXIT

if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi

# A deb-src entry for the main Debian archive, in the deb822 form of
# /etc/apt/sources.list.d/debian.sources.
ensure_deb_src() {
  if grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return
  fi
  "${SUDO[@]}" tee /etc/apt/sources.list.d/vexlor-deb-src.sources >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  "${SUDO[@]}" apt-get update -qq
}
ensure_deb_src

work="$(mktemp -d "$cache/$key.work.XXXXXX")"
stage="$prefix.partial"
rm -rf "$stage"
mkdir -p "$stage/include" "$stage/lib"
trap 'status=$?; rm -rf "$work"; [ $status -eq 0 ] || { rm -rf "$stage"; tail -n 40 "$log" >&4; echo "build-win-deps failed, see $log" >&4; }' EXIT
cd "$work"
sources=(zlib libpng1.6 libjpeg-turbo tiff)
# The source indexes may be missing (cleaned lists): refresh once and retry.
apt-get source -qq "${sources[@]}" || { "${SUDO[@]}" apt-get update -qq && apt-get source -qq "${sources[@]}"; }

src() { find "$work" -maxdepth 1 -mindepth 1 -type d -name "$1-[0-9]*" | head -n1; }

cmake_common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_POSITION_INDEPENDENT_CODE=ON)
build() { # source-dir build-dir cmake-options...
  local s=$1 b=$2
  shift 2
  cmake -S "$s" -B "$b" "${cmake_common[@]}" "$@"
}

# zlib: the Debian tarball has no win32/zlib1.rc, so only the static target.
build "$(src zlib)" zlib-build
cmake --build zlib-build --target zlibstatic
cp "$(src zlib)/zlib.h" zlib-build/zconf.h "$stage/include/"
cp zlib-build/libzlibstatic.a "$stage/lib/libz.a"
zlib=(-DZLIB_INCLUDE_DIR="$stage/include" -DZLIB_LIBRARY="$stage/lib/libz.a")

build "$(src libpng1.6)" png-build "${zlib[@]}" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
  -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON
cmake --build png-build --target install

build "$(src libjpeg-turbo)" jpeg-build -DWITH_SIMD=OFF -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
  -DWITH_TURBOJPEG=OFF -DCMAKE_INSTALL_DOCDIR="$work/unused" -DCMAKE_INSTALL_MANDIR="$work/unused"
cmake --build jpeg-build --target install

codecs_off=()
for codec in zlib libdeflate pixarlog jpeg old-jpeg jpeg12 jbig lerc lzma zstd webp; do
  codecs_off+=("-D$codec=OFF")
done
build "$(src tiff)" tiff-build -DBUILD_SHARED_LIBS=OFF -Dcxx=OFF -Dtiff-tools=OFF -Dtiff-tests=OFF \
  -Dtiff-contrib=OFF -Dtiff-docs=OFF "${codecs_off[@]}"
cmake --build tiff-build --target install

# Record what was built, then publish the prefix in one step.
ls "$work"/*.dsc | xargs -n1 basename >"$stage/VERSIONS"
touch "$stage/.complete"
rm -rf "$prefix"
mv "$stage" "$prefix"
for old in "$cache"/*/.complete; do
  if [ "$old" != "$prefix/.complete" ] && [ -n "$(find "$old" -mtime +30)" ]; then
    rm -rf "$(dirname "$old")" "$(dirname "$old").log"
  fi
done
echo "$prefix" >&3
