#!/bin/sh
# Opens the Windows program of build-windows/ (or the folder given; its
# deploy/velbrin/ folder, made by build.sh) under wine with the caption and
# border sizes of Windows 10 at 96 DPI, on a 1280x1024 Xvfb display with no
# window manager (wine then draws the frames itself, from those sizes), and
# takes a screenshot: build-windows/frames-check/screen.png, and the window
# alone in window.png. It prints the window's outer size and where it is,
# and fails when the window is not wholly on the screen or its client area
# is smaller than the panels need (then scroll bars show). What the
# screenshot shows (text cut off, a control clipped) is for the eye: look at
# window.png.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath -m "${1:-$root/build-windows}")
. "$here/wine-session.sh"
wine_session_enter "$0" "$build"

program="$build/deploy/velbrin/velbrin.exe"
[ -f "$program" ] || { echo "check-frames: no $program; run tools/windows/build.sh first" >&2; exit 1; }
work="$build/frames-check"
pids=""
cleanup() {
    wine_session_end
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT INT TERM
wine_session_prefix "$work"
wine_session_windows10_frames
wineserver -w

# A working folder of its own: no saved choices, every channel on NONE.
mkdir -p "$work/run"
(cd "$work/run" && exec wine "$program") &
pids="$pids $!"

# The program's window: the top-level X window with its title.
title='Monitor/Redirect'
window=""
for i in $(seq 60); do
    window=$(xwininfo -root -children 2>/dev/null | grep -F "$title" | awk '{ print $1; exit }') || true
    [ -n "$window" ] && break
    sleep 0.5
done
[ -n "$window" ] || { echo "check-frames: no window titled *$title* appeared" >&2; exit 1; }
# Its placement settles within the first second; then let it paint.
sleep 3
xwininfo -id "$window" >"$work/window.txt"
import -window root "$work/screen.png"
import -window "$window" "$work/window.png"
wine taskkill /im velbrin.exe >/dev/null 2>&1 || true

field() { sed -n "s/^ *$1: *//p" "$work/window.txt"; }
x=$(field 'Absolute upper-left X')
y=$(field 'Absolute upper-left Y')
width=$(field Width)
height=$(field Height)
echo "window $(sed -n 's/^xwininfo: Window id: [^ ]* //p' "$work/window.txt")"
echo "outer size ${width}x${height} at ${x},${y} on a 1280x1024 screen (Windows 10 frames, 96 DPI)"
echo "screenshots: $work/screen.png, $work/window.png"
status=0
if [ "$x" -lt 0 ] || [ "$y" -lt 0 ] || [ $((x + width)) -gt 1280 ] || [ $((y + height)) -gt 1024 ]; then
    echo "FAIL: the window is not wholly on the screen" >&2
    status=1
fi
# The client area inside Windows 10's frame at 96 DPI: a sizing border of
# 8 px on each side and below (1 + 4 padded + 3), and 8 + 23 px above with
# the caption. Smaller than the area the panels need (MinimumClientSize in
# src/app/channellook.h), the window has scroll bars and cuts its panels off.
clientWidth=$((width - 16))
clientHeight=$((height - 39))
echo "client area ${clientWidth}x${clientHeight}"
needed=$(sed -n 's/.*[^A-Za-z]MinimumClientSize(\([0-9]*\), *\([0-9]*\)).*/\1x\2/p' "$root/src/app/channellook.h")
if [ -z "$needed" ]; then
    echo "check-frames: no MinimumClientSize in src/app/channellook.h; the client area is not checked" >&2
elif [ "$clientWidth" -lt "${needed%x*}" ] || [ "$clientHeight" -lt "${needed#*x}" ]; then
    echo "FAIL: the client area ${clientWidth}x${clientHeight} is smaller than the ${needed} the panels need: scroll bars show" >&2
    status=1
else
    echo "the client area holds the ${needed} the panels need"
fi
exit $status
