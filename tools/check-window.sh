#!/bin/sh
# Starts the built program on a virtual X server under openbox and checks
# how its window opens: with openbox's usual title bar and with one as tall
# as Windows 10/11's (a config file giving the title a 16-point font). Each
# is started several times in three ways: together with the window manager
# (before it has announced itself), at once (as soon as it has), and 3 s
# after. For each start it checks where the frame is: centred on the screen,
# measured by the window manager's own frame window and by the client's
# place and _NET_FRAME_EXTENTS, which must agree. It checks the outer size
# (the design's 989 x 644, or more where the frame leaves too little room:
# the client area is at least 981 x 601), that no scroll bar shows, that
# maximising and restoring gives the same size and place back, and that the
# window's icon name, which task bars show, is the program's name. It keeps
# a screenshot of the first start each way. Openbox, in its first moments,
# now and then drops a window's request to be mapped; the program asks
# again, so a window that never shows fails the check, unless openbox itself
# did not come up: that start is made again, and said so.
#
#   tools/check-window.sh PROGRAM [SCREENSHOT-FOLDER]
#
# VELBRIN_CHECK_REPEAT sets how many starts each way makes (4 unless set;
# those 3 s after make half as many).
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

# Whether openbox runs and has announced itself on the root window.
openboxUp() {
    kill -0 "$wm" 2>/dev/null && xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'
}

fail() {
    echo "  FAIL: $*"
    failures=$((failures + 1))
}

# Outer size of window $1, its client size, and where its frame is, by the
# frame the window manager reports: client width and height plus the
# extents, then the client's own width and height, then the frame's top
# left corner: the client's place less the left and top extents.
outerSize() {
    geometry=$(xwininfo -id "$1" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4}
                                        /Width:/ {w=$2} /Height:/ {h=$2} END {print w, h, x, y}')
    extents=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    set -- $geometry $extents
    echo "$(($1 + $5 + $6)) $(($2 + $7 + $8)) $1 $2 $(($3 - $5)) $(($4 - $7))"
}

# The window manager's frame around window $1: its ancestor that is a child
# of the root window, as "x y width height".
frameWindow() {
    root=$(xwininfo -root | awk '/Window id:/ {print $4}')
    id=$1
    for _ in 1 2 3 4 5 6; do
        parent=$(xwininfo -children -id "$id" | awk '/Parent window id:/ {print $4}')
        [ -z "$parent" ] && break
        [ "$((parent))" = "$((root))" ] && break
        id=$parent
    done
    xwininfo -id "$id" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4}
                              /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}'
}

# Checks that window $1's frame is centred on the 1280 x 1024 screen, by
# both measures; $2 says when.
checkCentred() {
    set -- "$1" "$2" $(outerSize "$1")
    when=$2
    wantX=$(((1280 - $3) / 2)); wantY=$(((1024 - $4) / 2))
    [ "$wantX" -lt 0 ] && wantX=0
    [ "$wantY" -lt 0 ] && wantY=0
    echo "  $when: frame ${3}x${4} at ($7,$8), client ${5}x${6}"
    if [ "$7 $8" != "$wantX $wantY" ]; then
        fail "$when: frame at ($7,$8) by its extents, centred is ($wantX,$wantY)"
    fi
    set -- $(frameWindow "$1")
    if [ "$1 $2" != "$wantX $wantY" ]; then
        fail "$when: the window manager's frame window at ($1,$2) ${3}x${4}, centred is ($wantX,$wantY)"
    fi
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

repeat=${VELBRIN_CHECK_REPEAT:-4}
run=0
for theme in usual tall; do
    for start in together at-once later; do
        starts=$repeat
        [ "$start" = later ] && starts=$(((repeat + 1) / 2))
        case $start in
        together) echo "openbox, $theme title bar, the program started together with the window manager:" ;;
        at-once) echo "openbox, $theme title bar, the program started as soon as the window manager is up:" ;;
        later) echo "openbox, $theme title bar, the program started 3 s after the window manager:" ;;
        esac
        for round in $(seq "$starts"); do
            # Now and then openbox cannot open the new display (another X
            # server of the same number, in another network namespace on
            # this machine, is in its way): that start is made again, up to
            # twice.
            made=
            for attempt in 1 2 3; do
                run=$((run + 1))
                # A display number no other X server on this machine has.
                rm -f "$work/display"
                Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
                xvfb=$!
                for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
                export DISPLAY=":$(cat "$work/display")"
                for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
                if [ "$theme" = tall ]; then
                    openbox --config-file "$tall" >"$work/openbox$run.log" 2>&1 &
                else
                    openbox >"$work/openbox$run.log" 2>&1 &
                fi
                wm=$!
                if [ "$start" != together ]; then
                    # Up: it has announced itself on the root window.
                    for _ in $(seq 100); do
                        xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' && break
                        sleep 0.05
                    done
                fi
                if [ "$start" != together ] && ! openboxUp; then
                    stopAll
                    echo "  openbox did not come up ($(tr '\n' ' ' <"$work/openbox$run.log")); started again"
                    continue
                fi
                [ "$start" = later ] && sleep 3
                mkdir -p "$work/run$run"
                # A runtime folder of its own: no other copy of the program, started
                # by anyone else on this machine, stands in its way.
                mkdir -m 700 -p "$work/runtime$run"
                (cd "$work/run$run" && QT_LOGGING_RULES=velbrin.info=true XDG_RUNTIME_DIR="$work/runtime$run" \
                    exec "$program") \
                    >"$work/run$run.log" 2>&1 &
                velbrin=$!
                window=$(timeout 20 xdotool search --sync --onlyvisible --name "Halvig" | head -n 1)
                # The window manager has framed it.
                for _ in $(seq 100); do
                    [ -n "$window" ] && xprop -id "$window" _NET_FRAME_EXTENTS | grep -q '=' && break
                    sleep 0.1
                done
                if [ -z "$window" ] || ! xprop -id "$window" _NET_FRAME_EXTENTS | grep -q '='; then
                    if ! openboxUp; then
                        stopAll
                        echo "  openbox did not come up ($(tr '\n' ' ' <"$work/openbox$run.log")); started again"
                        continue
                    fi
                    fail "start $round: no framed window appeared"
                    # What there is to see of it: the program's own words and
                    # the state of its top-level windows.
                    sed 's/^/    program: /' "$work/run$run.log"
                    for id in $(xwininfo -root -children | awk '/"/ {print $1}'); do
                        echo "    window $id: $(xwininfo -id "$id" | awk '/Map State:/ {print $3}')" \
                            "$(xprop -id "$id" WM_NAME WM_STATE _NET_FRAME_EXTENTS | tr '\n' ' ')"
                    done
                else
                    sleep 2
                    set -- $(outerSize "$window")
                    echo "  start $round: opened at ${1}x${2} (client ${3}x${4})"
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
                    checkCentred "$window" "opened"
                    iconName=$(xprop -id "$window" _NET_WM_ICON_NAME WM_ICON_NAME)
                    if [ "$(echo "$iconName" | grep -c '= "Velbrin for QZ"$')" -ne 2 ]; then
                        fail "icon names are not the program's name: $(echo "$iconName" | tr '\n' ' ')"
                    fi
                    if [ "$round" = 1 ]; then
                        if scrollBarShows "$window"; then fail "a scroll bar shows"; else echo "  no scroll bar"; fi
                        import -window root "$shots/$theme-title-$start.png"
                    fi
                    wmctrl -i -r "$window" -b add,maximized_vert,maximized_horz
                    sleep 1
                    set -- $(outerSize "$window")
                    echo "  maximised: ${1}x${2}"
                    wmctrl -i -r "$window" -b remove,maximized_vert,maximized_horz
                    sleep 1
                    set -- $(outerSize "$window")
                    echo "  restored: ${1}x${2}"
                    [ "$1 $2" = "$first" ] || fail "restored at ${1}x${2}, opened at $first"
                    checkCentred "$window" "restored"
                fi
                stopAll
                made=yes
                break
            done
            [ -n "$made" ] || fail "start $round: openbox did not come up in three tries"
        done
    done
done
echo "screenshots in $shots"
if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
