#!/bin/sh
# deploy.sh PROGRAM.exe ZIP: puts the program, every DLL it loads from the
# Windows Qt or the mingw-w64 runtime (followed through the DLLs' own
# imports), and Qt's windows platform plugin and windowsvista style in a
# folder velbrin/, stripped, and zips it. DLLs that Windows itself provides
# are left out.
set -eu
program=$1
zipfile=$2
prefix=${VELBRIN_QT_MINGW:-/opt/velbrin-qt6-mingw}
triple=x86_64-w64-mingw32
search="$prefix/bin /usr/lib/gcc/$triple/12-posix /usr/$triple/lib"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
out="$stage/velbrin"
mkdir -p "$out/platforms" "$out/styles"
cp "$program" "$out/"
cp "$prefix/plugins/platforms/qwindows.dll" "$out/platforms/"
cp "$prefix/plugins/styles/qwindowsvistastyle.dll" "$out/styles/"

# The DLLs a PE file imports, by name.
imports() { "$triple-objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'; }

# Adds what the given files import, then what that imports, until nothing new.
pending="$out/$(basename "$program") $out/platforms/qwindows.dll $out/styles/qwindowsvistastyle.dll"
while [ -n "$pending" ]; do
    next=""
    for file in $pending; do
        for dll in $(imports "$file"); do
            [ -f "$out/$dll" ] && continue
            for dir in $search; do
                found=$(find "$dir" -maxdepth 1 -iname "$dll" -print -quit 2>/dev/null)
                if [ -n "$found" ]; then
                    cp "$found" "$out/$dll"
                    next="$next $out/$dll"
                    break
                fi
            done
        done
    done
    pending=$next
done

find "$out" -iname '*.dll' -o -iname '*.exe' | xargs "$triple-strip" --strip-unneeded
rm -f "$zipfile"
(cd "$stage" && zip -qr9 "$zipfile" velbrin)
echo "deploy: $zipfile ($(du -k "$zipfile" | cut -f1) KiB): $(cd "$out" && find . -type f | sort | sed 's|^\./||' | tr '\n' ' ')"
