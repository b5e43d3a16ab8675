#!/bin/sh
# deploy.sh PROGRAM.exe ZIP [FOLDER]: puts the program, every DLL it loads
# from the Windows Qt or the mingw-w64 runtime (followed through the DLLs' own
# imports) and libpcap's pcap.dll, Qt's windows platform plugin and windowsvista style, and the
# licences of all of it in a folder velbrin/, stripped, and zips it. DLLs that
# Windows itself provides are left out. The folder is made in FOLDER and kept
# there when given (the installer is built from it), else in a scratch folder.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
program=$1
zipfile=$(realpath -m "$2")
prefix=${VELBRIN_QT_MINGW:-/opt/velbrin-qt6-mingw}
triple=x86_64-w64-mingw32
pcap=${VELBRIN_PCAP_MINGW:-/opt/velbrin-pcap-mingw}
search="$prefix/bin $pcap/bin /usr/lib/gcc/$triple/12-posix /usr/$triple/lib"

if [ $# -ge 3 ]; then
    stage=$(realpath -m "$3")
    rm -rf "$stage/velbrin"
    mkdir -p "$stage"
else
    stage=$(mktemp -d)
    trap 'rm -rf "$stage"' EXIT
fi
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

# The licences: the program's own (MIT), Qt's (LGPL-3 and the GPL-3 it builds
# on, and the copyright record of each Qt source package, which names the
# libraries built into Qt), the mingw-w64 runtime's, and where Qt's sources
# come from. With CR LF line ends, for Notepad.
licences="$out/licenses"
mkdir -p "$licences"
cp "$root/LICENSE" "$out/LICENSE.txt"
cp "$root"/packaging/windows/licenses/*.txt "$licences/"
cp /usr/share/common-licenses/LGPL-3 "$licences/LGPL-3.txt"
cp /usr/share/common-licenses/GPL-3 "$licences/GPL-3.txt"
# Debian's records of the same Qt sources (qt6-base 6.4.2+dfsg-10, qt6-serialport 6.4.2).
cp /usr/share/doc/libqt6core6/copyright "$licences/Qt-copyright.txt"
cp /usr/share/doc/libqt6serialport6/copyright "$licences/QtSerialPort-copyright.txt"
cp "$pcap/share/doc/libpcap/LICENSE" "$licences/libpcap.txt"
for text in "$out/LICENSE.txt" "$licences"/*.txt; do
    sed -i 's/\r*$/\r/' "$text"
done
rm -f "$zipfile"
(cd "$stage" && zip -qr9 "$zipfile" velbrin)
echo "deploy: $zipfile ($(du -k "$zipfile" | cut -f1) KiB): $(cd "$out" && find . -type f | sort | sed 's|^\./||' | tr '\n' ' ')"
