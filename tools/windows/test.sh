#!/bin/sh
# Runs the Windows test programs in build-windows/ (or the folder given) with
# ctest, each under wine, on an Xvfb display, in a private network namespace
# (the programs bind the five fixed UDP ports there, and UDP runs over its
# loopback). Serial ports: wine maps COMN to a pseudo-terminal and
# COM(N+100) to another, and socat joins each pair like a null modem; the
# program opens COMN and the test reads COM(N+100). Since the pairs are
# shared, the tests run one at a time. Extra arguments go to ctest.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath -m "${1:-$root/build-windows}")
[ $# -gt 0 ] && shift
prefix=${VELBRIN_QT_MINGW:-/opt/velbrin-qt6-mingw}

# The COM numbers that are devices, each a pair as above, and those that are
# missing: the tests open C1 to C5, C10 and C12 as devices and need C6 to C9
# missing ("unavailable" dialogs, failed ports). A missing number has no
# mapping at all: wine opens a COM port mapped to a path that does not exist.
# Wine gives each of the host's serial ports (/dev/ttyS0, ...) the lowest COM
# number not mapped, from COM6 on: where the host has some, the tests needing
# those numbers missing find them there and skip, saying so.
paired="1 2 3 4 5 10 11 12 13 14 15 16"
missing="6 7 8 9"

missing_tools=""
for tool in wine wineserver wineboot xvfb-run socat unshare ip ctest; do
    command -v "$tool" >/dev/null 2>&1 || missing_tools="$missing_tools $tool"
done
if [ -n "$missing_tools" ]; then
    echo "test: missing on the PATH:$missing_tools (tools/windows/install-deps.sh installs them)" >&2
    exit 1
fi

if [ -z "${VELBRIN_IN_NAMESPACE:-}" ]; then
    export VELBRIN_IN_NAMESPACE=1
    # wineserver creates the sockets, so it must start inside the namespace:
    # a private wine prefix, and xvfb-run's own display.
    exec unshare -n sh -c 'ip link set lo up && exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"' \
        "$0" "$build" "$@"
fi

export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEARCH=win64
# No .NET or browser engine is needed; do not ask for them.
export WINEDLLOVERRIDES="mscoree,mshtml="
winpath() { echo "Z:$1" | tr / '\\'; }
pcap=${VELBRIN_PCAP_MINGW:-/opt/velbrin-pcap-mingw}
WINEPATH="$(winpath "$prefix/bin");$(winpath "$pcap/bin");$(winpath /usr/lib/gcc/x86_64-w64-mingw32/12-posix);$(winpath /usr/x86_64-w64-mingw32/lib)"
export WINEPATH

devices=$(mktemp -d)
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    wineserver -k 2>/dev/null || true
    rm -rf "$devices"
}
trap cleanup EXIT INT TERM

wineboot -i >/dev/null 2>&1 || true
for n in $paired; do
    peer=$((n + 100))
    socat pty,raw,echo=0,link="$devices/com$n" pty,raw,echo=0,link="$devices/com$peer" &
    pids="$pids $!"
done
for n in $paired; do
    peer=$((n + 100))
    for i in $(seq 50); do
        [ -e "$devices/com$n" ] && [ -e "$devices/com$peer" ] && break
        sleep 0.1
    done
    # Each side held open by a process that never reads it, so that a side
    # nobody else has open does not end socat.
    sleep infinity 3<>"$devices/com$n" 4<>"$devices/com$peer" &
    pids="$pids $!"
    wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /d "$devices/com$n" /f >/dev/null 2>&1
    wine reg add 'HKLM\Software\Wine\Ports' /v "COM$peer" /d "$devices/com$peer" /f >/dev/null 2>&1
done
# A wine prefix from an earlier run may map them.
for n in $missing; do
    for name in "COM$n" "COM$((n + 100))"; do
        wine reg delete 'HKLM\Software\Wine\Ports' /v "$name" /f >/dev/null 2>&1 || true
    done
done
# The port mapping is read when wineserver starts.
wineserver -w

rm -f "$build"/tests/test_*.txt
status=0
ctest --test-dir "$build" -j1 "$@" || status=$?
# Each test's own log (see tests/CMakeLists.txt): the failures in full.
for log in "$build"/tests/test_*.txt; do
    [ -f "$log" ] || continue
    if grep -q '^FAIL!' "$log"; then
        echo "==== $(basename "$log")"
        cat "$log"
    fi
done
exit $status
