# Sourced by the scripts that run the Windows program under wine on its own:
# tools/windows/test-installer.sh and tools/windows/check-frames.sh.
#
#   wine_session_enter SCRIPT ARGS...  re-runs SCRIPT with ARGS in a private
#       network namespace (the program binds its five fixed UDP ports there)
#       on an Xvfb display of its own; returns when already there
#   wine_session_prefix DIR  a fresh 64-bit wine prefix in DIR, with HOME in
#       DIR too, so that the prefix's Documents is not the real home folder
#   wine_session_map_com N DEVICE  maps COMN to DEVICE (a pseudo-terminal:
#       a COM port on a tty with no UART behind it hangs the program's open);
#       read when wineserver starts, so map before starting any program
#   wine_session_windows10_frames  the caption and border sizes of Windows 10
#       at 96 DPI, and wine drawing the frames itself with them
#   wine_session_end  ends wineserver and everything started under it

wine_session_enter() {
    if [ -z "${VELBRIN_WINE_SESSION:-}" ]; then
        export VELBRIN_WINE_SESSION=1
        # wineserver creates the sockets, so it must start inside the namespace.
        exec unshare -n sh -c 'ip link set lo up && exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"' "$@"
    fi
}

wine_session_prefix() {
    rm -rf "$1"
    mkdir -p "$1/home"
    export WINEPREFIX="$1/prefix"
    export HOME="$1/home"
    export WINEDEBUG=-all
    export WINEARCH=win64
    # No .NET or browser engine is needed; do not ask for them.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
}

wine_session_map_com() {
    wine reg add 'HKLM\Software\Wine\Ports' /v "COM$1" /d "$2" /f >/dev/null 2>&1
}

# Windows 10's defaults, in twips (-15 = 1 pixel at 96 DPI): caption 22 px,
# border 1 px plus 4 px of padding, scroll bars 17 px, menus 19 px.
wine_session_windows10_frames() {
    key='HKCU\Control Panel\Desktop\WindowMetrics'
    for metric in CaptionHeight=-330 CaptionWidth=-330 SmCaptionHeight=-330 SmCaptionWidth=-330 \
                  BorderWidth=-15 PaddedBorderWidth=-60 ScrollHeight=-255 ScrollWidth=-255 \
                  MenuHeight=-285 MenuWidth=-285; do
        wine reg add "$key" /v "${metric%%=*}" /t REG_SZ /d "${metric#*=}" /f >/dev/null 2>&1
    done
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1
    # Frames drawn by wine inside the window, not left to a window manager
    # (with none on the display, a managed window would have no frame at all).
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
}

wine_session_end() {
    wineserver -k 2>/dev/null || true
}
