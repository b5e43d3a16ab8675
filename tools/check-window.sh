#!/bin/sh
# Starts the built program on a virtual X server under openbox and checks
# how its window opens: with openbox's usual title bar and with one as tall
# as Windows 10/11's (a config file giving the title a 16-point font), each
# started at once and 3 s after the window manager. For each start it
# checks the outer size (the design's 989 x 644, or more where the frame
# leaves too little room: the client area is at least 981 x 601), that no
# scroll bar shows, and that maximising and restoring gives the same size
# back. It keeps a screenshot of each start. "At once" is as soon as openbox
# has announced itself; a start whose window openbox never maps (it happens
# now and then to a window mapped in openbox's first moments) is made again,
# once, and said so.
#
#   tools/check-window.sh PROGRAM [SCREENSHOT-FOLDER]
#
# Needs Xvfb, openbox, xdotool, wmctrl, x11-utils and ImageMagick
# (tools/install-deps.sh). Runs in a private network namespace where the
# system allows it, since the program binds its fixed UDP ports. Exits 1
# when a check fails. Not part of ctest: it needs a window manager.
set -u
program=$(realpath "$1")
shots=${2:-${TMPDIR:-/tmp}/velbrin-window-check}
mkdir -p "$shots"
shots=$(realpath "$shots")

if [ -z "${VELBRIN_CHECK_INSIDE:-}" ]; then
    VELBRIN_CHECK_INSIDE=1 exec "$(dirname "$0")/in-private-network.sh" "$0" "$program" "$shots"
fi

minWidth=981
minHeight=601
failures=0
work=$(mktemp -d)
velbrin=
wm=
xvfb=
stopAll() {
    for process in $velbrin $wm $xvfb; do
        kill "$process" 2>/dev/null
        wait "$process" 2>/dev/null
    done
    velbrin=
    wm=
    xvfb=
}
trap 'stopAll; rm -rf "$work"' EXIT
# openbox's own configuration with the active and inactive titles' font at
# 16 points instead of 8: a 32-pixel title bar.
tall="$work/tall-title.xml"
awk '/<font place="(Active|Inactive)Window">/ {inTitle = 1}
     inTitle && /<size>/ {sub(/<size>[0-9]+</, "<size>16<"); inTitle = 0}
     {print}' /etc/xdg/openbox/rc.xml >"$tall"

fail() {
    echo "  FAIL: $*"
    failures=$((failures + 1))
}

# Outer size of window $1: client size plus the frame the window manager
# reports.
outerSize() {
    geometry=$(xwininfo -id "$1" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
    extents=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    set -- $geometry $extents
    echo "$(($1 + $3 + $4)) $(($2 + $5 + $6)) $1 $2"
}

# Whether the client area of window $1 shows a scroll bar: the window's
# background is black, a scroll bar is not.
scrollBarShows() {
    import -window "$1" "$work/client.png" 2>/dev/null || return 2
    size=$(identify -format '%w %h' "$work/client.png")
    set -- $size
    # The panels reach to 4 pixels of the right and bottom edges at the
    # design's size, so only a wider band of colour across the whole edge
    # counts: a scroll bar's groove is grey from end to end.
    rightMean=$(convert "$work/client.png" -crop "4x$(($2 - 40))+$(($1 - 4))+20" -format '%[fx:mean]' info:)
    bottomMean=$(convert "$work/client.png" -crop "$(($1 - 40))x4+20+$(($2 - 4))" -format '%[fx:mean]' info:)
    awk -v r="$rightMean" -v b="$bottomMean" 'BEGIN { exit !(r > 0.15 || b > 0.15) }'
}

run=0
for theme in usual tall; do
    for delay in 0 3; do
        echo "openbox, $theme title bar, started ${delay} s after the window manager:"
        for attempt in 1 2; do
            run=$((run + 1))
            # A display number no other X server on this machine has.
            rm -f "$work/display"
            Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
            xvfb=$!
            for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
            export DISPLAY=":$(cat "$work/display")"
            for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
            if [ "$theme" = tall ]; then
                openbox --config-file "$tall" >/dev/null 2>&1 &
            else
                openbox >/dev/null 2>&1 &
            fi
            wm=$!
            # Up: it has announced itself on the root window.
            for _ in $(seq 100); do
                xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' && break
                sleep 0.05
            done
            sleep "$delay"
            mkdir -p "$work/run$run"
            # A runtime folder of its own: no other copy of the program, started
            # by anyone else on this machine, stands in its way.
            mkdir -m 700 -p "$work/runtime$run"
            (cd "$work/run$run" && XDG_RUNTIME_DIR="$work/runtime$run" exec "$program") \
                >"$work/run$run.log" 2>&1 &
            velbrin=$!
            window=$(timeout 20 xdotool search --sync --onlyvisible --name "Halvig" | head -n 1)
            # The window manager has framed it.
            for _ in $(seq 100); do
                [ -n "$window" ] && xprop -id "$window" _NET_FRAME_EXTENTS | grep -q '=' && break
                sleep 0.1
            done
            if [ -z "$window" ] || ! xprop -id "$window" _NET_FRAME_EXTENTS | grep -q '='; then
                # Now and then openbox, just started, never maps a window
                # mapped in its first moments: once more.
                stopAll
                if [ "$attempt" = 1 ]; then
                    echo "  openbox did not map the window; started again"
                    continue
                fi
                fail "no framed window appeared"
            else
                sleep 2
                set -- $(outerSize "$window")
                echo "  opened at ${1}x${2} (client ${3}x${4})"
                first="$1 $2"
                if [ "$3" -lt "$minWidth" ] || [ "$4" -lt "$minHeight" ]; then
                    fail "client area ${3}x${4} is smaller than ${minWidth}x${minHeight}"
                fi
                if [ "$1" -lt 989 ] || [ "$2" -lt 644 ]; then
                    fail "outer size ${1}x${2} is smaller than 989x644"
                fi
                wantWidth=$((minWidth + $1 - $3)); [ "$wantWidth" -lt 989 ] && wantWidth=989
                wantHeight=$((minHeight + $2 - $4)); [ "$wantHeight" -lt 644 ] && wantHeight=644
                if [ "$1" -ne "$wantWidth" ] || [ "$2" -ne "$wantHeight" ]; then
                    fail "outer size ${1}x${2}, expected ${wantWidth}x${wantHeight}"
                fi
                if scrollBarShows "$window"; then fail "a scroll bar shows"; else echo "  no scroll bar"; fi
                import -window root "$shots/$theme-title-after-${delay}s.png"
                wmctrl -i -r "$window" -b add,maximized_vert,maximized_horz
                sleep 1
                set -- $(outerSize "$window")
                echo "  maximised: ${1}x${2}"
                wmctrl -i -r "$window" -b remove,maximized_vert,maximized_horz
                sleep 1
                set -- $(outerSize "$window")
                echo "  restored: ${1}x${2}"
                [ "$1 $2" = "$first" ] || fail "restored at ${1}x${2}, opened at $first"
            fi
            stopAll
            break
        done
    done
done
echo "screenshots in $shots"
if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
