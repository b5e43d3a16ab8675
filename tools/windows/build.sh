#!/bin/sh
# Cross-builds velbrin.exe and the test programs for 64-bit Windows into
# build-windows/ (or the folder given), then makes the deployable zip there
# (the program, the Qt and mingw-w64 DLLs it loads, the platform and style
# plugins, stripped, and their licences; unpacked in build-windows/deploy/)
# and the installer, velbrin-VERSION-windows-x86_64.msi (build-msi.sh). Needs the Windows Qt (tools/windows/build-qt.sh) in
# $VELBRIN_QT_MINGW (default /opt/velbrin-qt6-mingw).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath -m "${1:-$root/build-windows}")
prefix=${VELBRIN_QT_MINGW:-/opt/velbrin-qt6-mingw}
export VELBRIN_QT_MINGW="$prefix"

if [ ! -f "$prefix/velbrin-qt-complete" ]; then
    echo "build: no complete Windows Qt in $prefix; run tools/windows/build-qt.sh first" >&2
    exit 1
fi

# libpcap for --replay, built once from Debian's source (about a minute).
"$here/build-pcap.sh"

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64.cmake" \
    -DCMAKE_PREFIX_PATH="$prefix" \
    -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64 \
    -DVELBRIN_BUILD_BENCH=OFF
cmake --build "$build" -j"$(nproc)"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
"$here/deploy.sh" "$build/velbrin.exe" "$build/velbrin-$version-windows-x86_64.zip" "$build/deploy"
"$here/build-msi.sh" "$build/deploy/velbrin" "$build/velbrin-$version-windows-x86_64.msi" "$version"
