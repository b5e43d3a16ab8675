#!/bin/sh
# Checks a velbrin Debian package: what it holds, that its menu entry, metadata
# and manual page pass their validators, that lintian finds no error, and that
# the program runs from the unpacked package against the system's Qt.
# Usage: tools/check-package.sh PACKAGE.deb
set -eu
deb=${1:?usage: tools/check-package.sh PACKAGE.deb}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

echo "== contents"
dpkg-deb --contents "$deb" | awk '{ print $NF }' | sed 's|^\./|/|' >"$scratch/contents"
for path in \
    /usr/bin/velbrin \
    /usr/share/applications/velbrin.desktop \
    /usr/share/icons/hicolor/48x48/apps/velbrin.png \
    /usr/share/icons/hicolor/128x128/apps/velbrin.png \
    /usr/share/icons/hicolor/256x256/apps/velbrin.png \
    /usr/share/metainfo/org.velbrin.velbrin.metainfo.xml \
    /usr/share/man/man1/velbrin.1.gz \
    /usr/lib/systemd/system/velbrin.service \
    /usr/lib/modules-load.d/velbrin.conf \
    /usr/share/doc/velbrin/copyright \
    /usr/share/doc/velbrin/changelog.gz; do
    grep -qx "$path" "$scratch/contents" || fail "$path is not in the package"
done
# Nothing of the tests, the benchmarks or the build tools.
if grep -E '/(test_|velbrin_)[^/]*$' "$scratch/contents"; then
    fail "the package holds test, benchmark or build programs"
fi

echo "== dependencies"
depends=$(dpkg-deb --field "$deb" Depends)
echo "$depends"
for library in libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 libpcap0.8 libc6; do
    echo "$depends" | grep -q "$library (>=" || fail "Depends lacks $library"
done
# The unit's reload runs /bin/kill.
echo "$depends" | grep -q "procps" || fail "Depends lacks procps (the unit's reload runs /bin/kill)"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"

echo "== the service"
unit="$root/usr/lib/systemd/system/velbrin.service"
grep -qx 'ExecStart=/usr/bin/velbrin --service' "$unit" || fail "the unit does not run velbrin --service"
# The program asks the service in the folder the unit has systemd make.
socket_folder=$(LC_ALL=C "$root/usr/bin/velbrin" --help | sed -n 's|.*(default /run/\([^/]*\)/[^/]*)$|\1|p')
grep -qx "RuntimeDirectory=$socket_folder" "$unit" ||
    fail "the unit's RuntimeDirectory is not /run/${socket_folder:-?}, where velbrin --status --service asks"
grep -q 'After=.*systemd-modules-load.service' "$unit" || fail "the unit does not start after module loading"
if command -v systemd-analyze >/dev/null; then
    exposure=$(systemd-analyze security --offline=yes "$unit" 2>/dev/null |
        sed -n 's/.*Overall exposure level for velbrin.service: \([0-9.]*\).*/\1/p')
    echo "exposure: ${exposure:-?}"
    [ -n "$exposure" ] && awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' ||
        fail "systemd-analyze security rates the unit ${exposure:-?}, more than 2.0"
fi

echo "== desktop entry"
desktop-file-validate "$root/usr/share/applications/velbrin.desktop" || fail "desktop-file-validate"
grep -qx 'Exec=velbrin' "$root/usr/share/applications/velbrin.desktop" || fail "the menu entry does not run velbrin"
grep -qx 'Icon=velbrin' "$root/usr/share/applications/velbrin.desktop" || fail "the menu entry names another icon"

echo "== AppStream metadata"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.velbrin.velbrin.metainfo.xml" || fail "appstreamcli validate"

echo "== icons"
for size in 48 128 256; do
    what=$(file -b "$root/usr/share/icons/hicolor/${size}x${size}/apps/velbrin.png") || what="unreadable"
    echo "$size: $what"
    case $what in
    "PNG image data, $size x $size, 8-bit/color RGBA"*) ;;
    *) fail "the ${size} px icon is $what" ;;
    esac
done

echo "== manual page"
# Warnings from groff and man (bad macros, lines that do not fit) fail it.
manual="$root/usr/share/man/man1/velbrin.1.gz"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$manual" 2>&1 >/dev/null) ||
    fail "man could not format the manual page"
[ -z "$warnings" ] || fail "manual page: $warnings"
for topic in 29001 29104 29103 29105 29099 velbrink7.dat datalog.txt dialout SIGHUP 'EXIT STATUS' xvfb-run \
    '--service' '--status --service' adm; do
    LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$manual" 2>/dev/null | grep -q -- "$topic" ||
        fail "the manual page does not mention $topic"
done

echo "== lintian"
lintian --display-info "$deb" || fail "lintian found errors"

echo "== the unpacked program"
# The system's Qt, found as an installed program would find it.
if ! ldd "$root/usr/bin/velbrin" >"$scratch/ldd" || grep 'not found' "$scratch/ldd"; then
    fail "libraries missing"
fi
mkdir "$scratch/work"
version=
version=$(cd "$scratch/work" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/velbrin" --version) ||
    fail "velbrin --version exited with $?"
echo "${version:-}"
expected="velbrin $(dpkg-deb --field "$deb" Version)"
[ "$version" = "$expected" ] || fail "velbrin --version said '$version', not '$expected'"
[ -z "$(ls -A "$scratch/work")" ] || fail "velbrin --version left files behind"

if [ "$failures" -ne 0 ]; then
    echo "package check: $failures failed" >&2
    exit 1
fi
echo "package check: all passed"
