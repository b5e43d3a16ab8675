#!/bin/sh
# Tests the Windows installer in build-windows/ (or the folder given), made by
# build.sh, under wine in a fresh wine prefix, on an Xvfb display, in a private
# network namespace:
#   1. msiexec /i /qn installs it: every file of the program folder is in
#      C:\Program Files\Velbrin, the Start-menu entry "Velbrin for QZ" starts
#      velbrin.exe in Documents\Velbrin (which exists), and there is one
#      "Installed apps" entry with the name, version and publisher;
#   2. the installed program, started through that entry, takes a datagram on
#      channel 2's UDP port, writes it to COM1 (a pseudo-terminal, read here)
#      and logs it in datalog.txt in the entry's working folder;
#   3. an installer of the next version (made here from the same files)
#      replaces it in place: one entry, the new version; the older installer
#      then refuses to go over the newer;
#   4. msiexec /x /qn removes the program, its entry and its Start-menu entry,
#      and leaves the user's velbrink7.dat and datalog.txt as they were;
#   5. with VELBRINSERVICE=1 it installs the service "Velbrin", which is then
#      running, with its Event Log source; `velbrin --status --service`
#      answers; `sc control Velbrin paramchange` reads the velbrink7.dat put
#      in %ProgramData%\Velbrin, and a datagram then reaches COM1 and that
#      folder's datalog.txt and shows in the counts; the service's messages
#      reach ReportEventW; `sc stop` ends it cleanly with the choices kept;
#      started outside the service manager, --service says so; an upgrade
#      keeps it installed and running; uninstalling removes it and keeps the
#      folder's files.
# Needs what install-deps.sh installs. Logs and the prefix stay in
# build-windows/installer-test/.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath -m "${1:-$root/build-windows}")
. "$here/wine-session.sh"
wine_session_enter "$0" "$build"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
msi="$build/velbrin-$version-windows-x86_64.msi"
folder="$build/deploy/velbrin"
if [ ! -f "$msi" ] || [ ! -f "$folder/velbrin.exe" ]; then
    echo "test-installer: no $msi or $folder; run tools/windows/build.sh first" >&2
    exit 1
fi

work="$build/installer-test"
pids=""
cleanup() {
    wine_session_end
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT INT TERM
wine_session_prefix "$work"

failures=0
fail() {
    printf 'FAIL: %s\n' "$*" >&2
    failures=$((failures + 1))
}
pass() { printf 'ok: %s\n' "$*"; }
winpath() { printf 'Z:%s\n' "$1" | tr / '\\'; }

# The next version: 1.10 -> 1.10.1, 1.10.1 -> 1.10.2.
case $version in
*.*.*) newer=${version%.*}.$((${version##*.} + 1)) ;;
*) newer=$version.1 ;;
esac
"$here/build-msi.sh" "$folder" "$work/velbrin-$newer.msi" "$newer" 2>/dev/null

drive="$WINEPREFIX/drive_c"
programdir="$drive/Program Files/Velbrin"
documents="$drive/users/$(id -un)/Documents/Velbrin"
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

# The uninstall keys whose DisplayName is ours, one a line.
entries() {
    wine reg query "$uninstall" /s 2>/dev/null | tr -d '\r' |
        awk '/^HKEY/ { key = $0 } /^ +DisplayName +REG_SZ +Velbrin for QZ$/ { print key }'
}
# value KEY NAME: a registry value's data.
value() {
    wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
# The Start-menu entries: Windows puts them in the all-users Start menu,
# wine (whose msiexec ignores ALLUSERS for it) in the installing user's.
shortcuts() { find "$drive" -path '*/Start Menu/Programs/Velbrin for QZ.lnk'; }
# msiexec ACTION MSI LOG [PROPERTY=VALUE...]: its exit status.
msiexec() {
    action=$1 package=$2 log=$3
    shift 3
    status=0
    wine msiexec "$action" "$(winpath "$package")" "$@" /qn /l*v "$(winpath "$work/$log")" || status=$?
    return $status
}
check_entry() {
    keys=$(entries)
    count=$(printf '%s' "$keys" | grep -c . || true)
    [ "$count" -eq 1 ] || { fail "$count \"Installed apps\" entries, not 1"; return; }
    shown=$(value "$keys" DisplayVersion)
    publisher=$(value "$keys" Publisher)
    if [ "$shown" != "$1" ]; then
        fail "the entry shows version '$shown', not $1"
    elif [ "$publisher" != "The Velbrin developers" ]; then
        fail "the entry's publisher is '$publisher'"
    else
        pass "one \"Installed apps\" entry: Velbrin for QZ $shown, $publisher"
    fi
}
# on_com1 TEXT TRIES PAUSE: sends TEXT to channel 2's port until it is in
# what COM1 got, at most TRIES times, PAUSE seconds apart; whether it came.
# $i is then the number of datagrams sent.
on_com1() {
    for i in $(seq "$2"); do
        printf '%s' "$1" | socat -u - UDP-SENDTO:127.0.0.1:29103 2>/dev/null || true
        sleep "$3"
        grep -q "$1" "$work/com1.out" 2>/dev/null && return 0
    done
    return 1
}
# check_kept DIR NAME BEFORE AFTER: each of the user's files in DIR (NAME in
# the messages) is as the copy of it taken beforehand, BEFORE<file>AFTER.
check_kept() {
    for kept in velbrink7.dat datalog.txt; do
        if cmp -s "$1/$kept" "$3$kept$4"; then
            pass "$2\\$kept kept as it was"
        else
            fail "$2\\$kept was removed or changed"
        fi
    done
}

echo "== install $msi"
msiexec /i "$msi" install.log || fail "msiexec /i exited with $status (install.log)"
missing=0
for file in $(cd "$folder" && find . -type f | sed 's|^\./||'); do
    cmp -s "$folder/$file" "$programdir/$file" || { fail "C:\\Program Files\\Velbrin\\$file differs or is missing"; missing=1; }
done
[ $missing -eq 0 ] && pass "all $(cd "$folder" && find . -type f | wc -l) files in C:\\Program Files\\Velbrin"
for file in velbrin.exe Qt6Core.dll platforms/qwindows.dll styles/qwindowsvistastyle.dll \
            LICENSE.txt licenses/LGPL-3.txt licenses/GPL-3.txt; do
    [ -f "$programdir/$file" ] || fail "$file is not installed"
done
lnk=$(shortcuts)
if [ "$(printf '%s' "$lnk" | grep -c .)" -ne 1 ]; then
    fail "not one Start-menu entry: '$lnk'"
else
    pass "Start-menu entry ${lnk#"$drive"/}"
    # The link's strings: its target and working folder, among others.
    x86_64-w64-mingw32-strings -el "$lnk" >"$work/shortcut.txt"
    grep -q '^velbrin\.exe$' "$work/shortcut.txt" || fail "the Start-menu entry does not start velbrin.exe"
    workdir=$(grep -i '\\Documents\\Velbrin\\*$' "$work/shortcut.txt" | sed 's/^[^A-Za-z]*//' || true)
    [ -n "$workdir" ] && pass "the entry starts in $workdir" ||
        fail "the entry's working folder is not Documents\\Velbrin: $(tr '\n' ' ' <"$work/shortcut.txt")"
fi
[ -d "$documents" ] && pass "Documents\\Velbrin exists" || fail "the installer did not create Documents\\Velbrin"
check_entry "$version"

echo "== the installed program, started from its Start-menu entry"
# The user's choice: channel 2 (UDP 29103, the data log) relayed to COM1.
printf '0\r\n0\r\n1\r\n0\r\n0\r\n' >"$documents/velbrink7.dat"
seeded=$(stat -c %i "$documents/velbrink7.dat")
# COM1 is a pseudo-terminal whose other side socat copies into a file; a
# process that never reads holds it open, so that it stays while the program
# opens and closes it.
socat -u pty,raw,echo=0,link="$work/com1" CREATE:"$work/com1.out" &
pids="$pids $!"
for i in $(seq 50); do [ -e "$work/com1" ] && break; sleep 0.1; done
sleep infinity 3<>"$work/com1" &
pids="$pids $!"
wine_session_map_com 1 "$work/com1"
# The port mapping is read when wineserver starts.
wineserver -w
text="relayed by the installed program"
if [ -n "$lnk" ]; then
    # As Explorer opens the entry: start.exe follows the link.
    wine start /unix "$lnk" &
    pids="$pids $!"
    if on_com1 "$text" 40 1; then
        pass "COM1 got '$(head -c 80 "$work/com1.out" | tr '\r' '|')' after $i datagram(s)"
    else
        fail "nothing arrived on COM1"
    fi
    # The text goes to the serial port first, then to the log.
    for i in $(seq 20); do
        grep -q "$text" "$documents/datalog.txt" 2>/dev/null && break
        sleep 0.5
    done
    if grep -q "$text" "$documents/datalog.txt" 2>/dev/null; then
        pass "logged in Documents\\Velbrin\\datalog.txt"
    else
        fail "no datalog.txt with the text in Documents\\Velbrin: $(ls "$documents")"
    fi
    # Closed as a user would: its window asked to close; it saves and ends.
    wine taskkill /im velbrin.exe >/dev/null 2>&1 || true
    for i in $(seq 30); do pgrep -f 'Velbrin.velbrin\.exe' >/dev/null || break; sleep 0.5; done
    if pgrep -f 'Velbrin.velbrin\.exe' >/dev/null; then
        fail "velbrin.exe did not end when asked to close"
    fi
    timeout 30 wineserver -w || wineserver -k
fi
# Saved on the way out, in the same folder, with the same choices: a save
# puts a new file in place of the old one.
if [ "$(stat -c %i "$documents/velbrink7.dat" 2>/dev/null)" = "$seeded" ]; then
    fail "velbrink7.dat was not saved when the program closed"
elif [ "$(od -An -c "$documents/velbrink7.dat" 2>/dev/null | tr -d ' \n')" = '0\r\n0\r\n1\r\n0\r\n0\r\n' ]; then
    pass "velbrink7.dat saved on close with channel 2 on COM1"
else
    fail "velbrink7.dat does not keep channel 2 on COM1: $(od -An -c "$documents/velbrink7.dat" 2>&1 | tr -s ' ')"
fi
cp "$documents/velbrink7.dat" "$work/velbrink7.dat.before" 2>/dev/null || fail "no velbrink7.dat after the run"
cp "$documents/datalog.txt" "$work/datalog.txt.before" 2>/dev/null || true

echo "== upgrade to $newer"
msiexec /i "$work/velbrin-$newer.msi" upgrade.log || fail "msiexec /i (upgrade) exited with $status (upgrade.log)"
check_entry "$newer"
[ -f "$programdir/velbrin.exe" ] || fail "velbrin.exe is gone after the upgrade"
[ "$(shortcuts | grep -c .)" -eq 1 ] || fail "not one Start-menu entry after the upgrade"
if msiexec /i "$msi" downgrade.log; then
    fail "the older installer went over the newer"
else
    pass "the $version installer refuses to go over $newer (exit status $status)"
fi
check_entry "$newer"

echo "== uninstall"
msiexec /x "$work/velbrin-$newer.msi" uninstall.log || fail "msiexec /x exited with $status (uninstall.log)"
left=$(find "$programdir" -type f 2>/dev/null | wc -l)
[ "$left" -eq 0 ] && pass "C:\\Program Files\\Velbrin removed" || fail "$left files left in C:\\Program Files\\Velbrin"
[ -z "$(shortcuts)" ] && pass "Start-menu entry removed" || fail "the Start-menu entry is still there"
[ -z "$(entries)" ] && pass "\"Installed apps\" entry removed" || fail "the \"Installed apps\" entry is still there"
check_kept "$documents" 'Documents\Velbrin' "$work/" .before


echo "== the service: install with VELBRINSERVICE=1"
# Wine ends its services with the last program of a session and starts the
# automatic ones again with the next, so each wine command would see a
# freshly started service. A program that stays (Notepad, on the Xvfb
# display) keeps one session for these checks. Wine keeps no Event Log: its
# debug channel "eventlog" shows what the service gives ReportEventW, on the
# standard error of the session's first program, which the services inherit.
wineserver -w
servicedir="$drive/ProgramData/Velbrin"
exe='C:\Program Files\Velbrin\velbrin.exe'
WINEDEBUG=-all,+eventlog wine notepad.exe >/dev/null 2>"$work/eventlog.txt" &
pids="$pids $!"
# Nothing else starts before the session's services do, so that they are
# Notepad's and log where it does. (Other wine prefixes on the machine have
# services.exe of their own.)
our_services() {
    for pid in $(pgrep -f 'system32.services\.exe'); do
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
    done
    return 1
}
for i in $(seq 60); do our_services && break; sleep 0.25; done
our_services || fail "wine's services.exe did not start with Notepad"
# service_state: RUNNING, STOPPED, ... or nothing when there is no service.
service_state() {
    wine sc query Velbrin 2>/dev/null | tr -d '\r' | sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'
}
await_state() {
    for i in $(seq 40); do [ "$(service_state)" = "$1" ] && return 0; sleep 0.5; done
    return 1
}
# service_status: `velbrin --status --service` into $work/status.txt; its exit status.
service_status() {
    status=0
    wine "$exe" --status --service >"$work/status.txt" 2>"$work/status.err" || status=$?
    tr -d '\r' <"$work/status.txt" >"$work/status.lf"
    return $status
}
channel2() { grep '^channel=2 ' "$work/status.lf"; }
field() { channel2 | tr ' ' '\n' | sed -n "s/^$1=//p"; }

msiexec /i "$msi" service-install.log VELBRINSERVICE=1 ||
    fail "msiexec /i VELBRINSERVICE=1 exited with $status (service-install.log)"
if await_state RUNNING; then
    pass "the service Velbrin is running after the install"
else
    fail "the service Velbrin is not running after the install: '$(service_state)'"
fi
eventkey='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Velbrin'
messagefile=$(value "$eventkey" EventMessageFile)
case $messagefile in
*'\Velbrin\velbrin.exe') pass "Event Log source Velbrin, messages from $messagefile" ;;
*) fail "no Event Log source Velbrin with velbrin.exe as its EventMessageFile: '$messagefile'" ;;
esac
[ -d "$servicedir" ] && pass "%ProgramData%\\Velbrin made by the service" || fail "no %ProgramData%\\Velbrin"
if service_status && [ "$(grep -c '^channel=' "$work/status.lf")" -eq 5 ]; then
    pass "velbrin --status --service answers with five lines"
else
    fail "velbrin --status --service exited with $status: $(cat "$work/status.txt" "$work/status.err")"
fi

echo "== the service: paramchange, a datagram, the Event Log"
# Channel 2 (UDP 29103, the data log) relayed to COM1, read on the service's
# "parameters changed".
printf '0\r\n0\r\n1\r\n0\r\n0\r\n' >"$servicedir/velbrink7.dat"
# `sc control Velbrin paramchange`: wine's sc has no "control" command, so
# a small program of the build's sends the same control (6) with
# ControlService.
wine "$(winpath "$build/tests/support/servicecontrol.exe")" Velbrin 6 >/dev/null 2>"$work/control.err" ||
    fail "the control \"parameters changed\" was not taken: $(cat "$work/control.err")"
for i in $(seq 20); do
    service_status && [ "$(field device)" = COM1 ] && break
    sleep 0.5
done
if [ "$(field device)" = COM1 ] && [ "$(field device_state)" = open ]; then
    pass "paramchange read velbrink7.dat again: channel 2 on COM1"
else
    fail "after paramchange channel 2 is not on an open COM1: $(channel2)"
fi
text="relayed by the service"
on_com1 "$text" 20 0.5 && pass "COM1 got the service's text after $i datagram(s)" ||
    fail "nothing from the service arrived on COM1"
for i in $(seq 20); do grep -q "$text" "$servicedir/datalog.txt" 2>/dev/null && break; sleep 0.5; done
grep -q "$text" "$servicedir/datalog.txt" 2>/dev/null && pass "logged in %ProgramData%\\Velbrin\\datalog.txt" ||
    fail "no datalog.txt with the text in %ProgramData%\\Velbrin: $(ls "$servicedir")"
if service_status && [ "$(field received)" -ge 1 ] && [ "$(field relayed)" -ge 1 ]; then
    pass "velbrin --status --service counts them: $(field received) received, $(field relayed) relayed on channel 2"
else
    fail "the service's status does not count the datagrams: $(channel2)"
fi
for line in 'reading velbrink7.dat again' 'channel 2: opening COM port 1'; do
    grep -q "ReportEventW L\"$line" "$work/eventlog.txt" && pass "Event Log: '$line'" ||
        fail "'$line' did not reach ReportEventW ($work/eventlog.txt)"
done
status=0
wine "$exe" --service >/dev/null 2>"$work/outside.err" || status=$?
if [ "$status" -eq 2 ] && grep -q "service manager" "$work/outside.err"; then
    pass "--service outside the service manager: exit status 2, '$(head -n1 "$work/outside.err" | tr -d '\r')'"
else
    fail "--service outside the service manager: exit status $status, $(cat "$work/outside.err")"
fi

echo "== the service: sc stop"
cp "$servicedir/velbrink7.dat" "$work/service-velbrink7.dat.before"
wine sc stop Velbrin >/dev/null 2>&1 || fail "sc stop Velbrin failed"
if await_state STOPPED; then
    code=$(wine sc query Velbrin 2>/dev/null | tr -d '\r' | sed -n 's/^ *WIN32_EXIT_CODE *: *\([0-9]*\).*/\1/p')
    [ "$code" = 0 ] && pass "sc stop: the service stopped, exit code 0" || fail "the service stopped with exit code '$code'"
else
    fail "the service did not stop: '$(service_state)'"
fi
pgrep -f 'Velbrin.velbrin\.exe --service' >/dev/null && fail "velbrin.exe --service is still running after sc stop"
# The channels' last status goes to the log as it ends.
grep -q 'ReportEventW L"channel=0 port=29001' "$work/eventlog.txt" && pass "Event Log: the last status at the stop" ||
    fail "the last status did not reach ReportEventW at the stop"
cmp -s "$servicedir/velbrink7.dat" "$work/service-velbrink7.dat.before" &&
    pass "velbrink7.dat keeps channel 2 on COM1 after the stop" || fail "velbrink7.dat changed at the stop"
wine net start Velbrin >/dev/null 2>&1 || true
await_state RUNNING && pass "net start Velbrin: running again" || fail "net start Velbrin: '$(service_state)'"

echo "== the service: upgrade to $newer"
msiexec /i "$work/velbrin-$newer.msi" service-upgrade.log || fail "msiexec /i (upgrade) exited with $status (service-upgrade.log)"
check_entry "$newer"
if await_state RUNNING; then
    pass "the service is installed and running after the upgrade"
else
    fail "the service is not running after the upgrade: '$(service_state)'"
fi
service_status && [ "$(field device)" = COM1 ] && pass "the upgraded service answers, channel 2 on COM1" ||
    fail "the upgraded service's status: $status, $(channel2)"

echo "== the service: uninstall"
for file in velbrink7.dat datalog.txt; do cp "$servicedir/$file" "$work/service-$file.kept" 2>/dev/null || true; done
msiexec /x "$work/velbrin-$newer.msi" service-uninstall.log || fail "msiexec /x exited with $status (service-uninstall.log)"
if wine sc query Velbrin >/dev/null 2>&1; then
    fail "the service Velbrin is still there after the uninstall: '$(service_state)'"
else
    pass "the service Velbrin is removed"
fi
[ -z "$(value "$eventkey" EventMessageFile)" ] && pass "Event Log source removed" || fail "the Event Log source is still there"
check_kept "$servicedir" '%ProgramData%\Velbrin' "$work/service-" .kept
wine taskkill /im notepad.exe >/dev/null 2>&1 || true

if [ "$failures" -ne 0 ]; then
    echo "installer test: $failures failed (logs in $work)" >&2
    exit 1
fi
echo "installer test: all passed"
