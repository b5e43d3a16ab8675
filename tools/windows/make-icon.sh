#!/bin/sh
# Draws packaging/windows/velbrin.ico, the icon of velbrin.exe and of its
# installer: the same logo as the Linux icons, drawn by velbrin_makeicon at
# each size Windows asks for (16 to 48 px for lists and title bars, 256 px for
# large views), packed by icotool (package icoutils); the 256 px image is
# stored as PNG, the others as bitmaps. The .ico is committed, since the
# Windows build cannot run the (Linux) drawing tool; run this again when the
# logo changes. Usage: tools/windows/make-icon.sh [LINUX-BUILD-FOLDER]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$root/build}")
cmake --build "$build" --target velbrin_makeicon
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
images=""
for size in 16 20 24 32 40 48 64; do
    "$build/packaging/velbrin_makeicon" "$size" "$scratch/$size.png"
    images="$images $scratch/$size.png"
done
"$build/packaging/velbrin_makeicon" 256 "$scratch/256.png"
icotool --create --output="$root/packaging/windows/velbrin.ico" $images --raw="$scratch/256.png"
icotool --list "$root/packaging/windows/velbrin.ico"
