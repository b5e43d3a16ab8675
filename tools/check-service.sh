#!/bin/sh
# Proves the Debian package's service under a real systemd: a minimal Debian
# 12 (debootstrap, variant minbase, with the package's dependencies and
# socat) booted with systemd-nspawn, unified cgroups and BPF, so that the
# unit's DevicePolicy and seccomp filters are enforced as on a real box.
# There it installs the package and checks that the unit
#   - starts and stays up, and systemd-analyze security rates it 2.0 or less;
#   - answers `velbrin --status --service` for root and a member of adm,
#     and refuses another user with status 6;
#   - reloads (`systemctl reload`, which runs /bin/kill from procps);
#   - opens a serial device that appears after the start (a pseudo-terminal
#     linked as COM1), relays a text to it and logs channel 2's text;
#   - stops cleanly, and nothing of it was killed by seccomp or refused by
#     MemoryDenyWriteExecute;
#   - loads the USB serial drivers before it starts, so DeviceAllow= lets
#     in the ttyUSB and ttyACM devices plugged in later.
#
# Usage: tools/check-service.sh [PACKAGE.deb]   (default: build-deb/velbrin_*.deb,
# as tools/build-package.sh makes it). Run as root. The Debian tree is kept
# in /var/tmp/velbrin-bookworm (VELBRIN_SERVICE_TREE) and reused; only the
# first run downloads it (from VELBRIN_DEBIAN_MIRROR, default
# http://deb.debian.org/debian). Each boot writes to a tmpfs over it
# (--volatile=overlay), so the tree stays as it was made.
#
# Exit status: 0 when every check passed, 1 when one failed, 77 when the
# check cannot run here (no root, no systemd-nspawn, a container that does
# not boot); the reason is printed.
set -eu
cd "$(dirname "$0")/.."

skip() {
    echo "check-service: SKIPPED: $*" >&2
    exit 77
}
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
pass() {
    echo "ok: $*"
}

deb=${1:-}
if [ -z "$deb" ]; then
    set -- build-deb/velbrin_*.deb
    deb=$1
fi
[ -f "$deb" ] || {
    echo "check-service: no package at $deb (tools/build-package.sh makes it)" >&2
    exit 1
}
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")

[ "$(id -u)" -eq 0 ] || skip "needs root (debootstrap, systemd-nspawn)"
for tool in debootstrap systemd-nspawn nsenter; do
    command -v "$tool" >/dev/null ||
        skip "$tool is not installed (tools/install-deps.sh installs debootstrap and systemd-container)"
done
# systemd in the container needs the unified cgroup hierarchy.
[ -d /sys/fs/cgroup/unified ] || [ -f /sys/fs/cgroup/cgroup.controllers ] ||
    skip "no cgroup2 hierarchy on this host, which systemd in the container needs"

tree=${VELBRIN_SERVICE_TREE:-/var/tmp/velbrin-bookworm}
mirror=${VELBRIN_DEBIAN_MIRROR:-http://deb.debian.org/debian}
scratch=$(mktemp -d)
nspawn_pid=
cleanup() {
    if [ -n "$nspawn_pid" ]; then
        kill "$nspawn_pid" 2>/dev/null || true
        wait "$nspawn_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# The tree: made once, whole or not at all.
if [ ! -f "$tree/.velbrin-tree" ]; then
    echo "== making a minimal Debian 12 in $tree (once; later runs reuse it)"
    rm -rf "$tree.partial"
    debootstrap --variant=minbase --include=systemd,systemd-sysv,socat bookworm "$tree.partial" "$mirror" \
        >"$scratch/debootstrap.log" 2>&1 || {
        tail -20 "$scratch/debootstrap.log" >&2
        skip "debootstrap could not make the tree from $mirror"
    }
    rm -rf "$tree"
    mv "$tree.partial" "$tree"
    touch "$tree/.velbrin-tree"
fi

# The package's dependencies, in the tree: the container has no network.
# Each is the first of its alternatives, without its version.
needed=$(dpkg-deb --field "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*//; s/[[:space:]]//g' | grep -v '^$')
missing=
for package in $needed; do
    chroot "$tree" dpkg-query -W -f '${Status}\n' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing="$missing $package"
done
if [ -n "$missing" ]; then
    echo "== installing the package's dependencies in the tree:$missing"
    cp /etc/resolv.conf "$tree/etc/resolv.conf"
    # Nothing is started in the tree while it is not booted.
    printf '#!/bin/sh\nexit 101\n' >"$tree/usr/sbin/policy-rc.d"
    chmod 755 "$tree/usr/sbin/policy-rc.d"
    status=0
    # shellcheck disable=SC2086 # one word a package
    {
        chroot "$tree" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
            apt-get update &&
            chroot "$tree" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
                apt-get install -y --no-install-recommends $missing &&
            chroot "$tree" apt-get clean
    } >"$scratch/apt.log" 2>&1 || status=$?
    rm -f "$tree/usr/sbin/policy-rc.d"
    if [ "$status" -ne 0 ]; then
        tail -20 "$scratch/apt.log" >&2
        skip "the package's dependencies could not be installed in the tree from $mirror"
    fi
fi

echo "== booting it"
# SYSTEMD_NSPAWN_UNIFIED_HIERARCHY: cgroup2, where the unit's device policy
# is a BPF program (CAP_BPF, and the bpf() call, which nspawn filters out
# by default). --register=no and --keep-unit: the host need not run systemd.
SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 systemd-nspawn -q -D "$tree" --volatile=overlay --boot \
    --register=no --keep-unit --private-network --capability=CAP_BPF --system-call-filter=bpf \
    --bind-ro="$deb:/opt/velbrin.deb" --machine=velbrin-check \
    >"$scratch/console.log" 2>&1 </dev/null &
nspawn_pid=$!

# The container's PID 1, for nsenter (machinectl needs systemd on the host).
leader=
for _ in $(seq 100); do
    kill -0 "$nspawn_pid" 2>/dev/null || break
    for child in $(pgrep -P "$nspawn_pid" 2>/dev/null); do
        if [ "$(cat "/proc/$child/comm" 2>/dev/null)" = systemd ]; then
            leader=$child
        fi
    done
    [ -n "$leader" ] && break
    sleep 0.1
done
if [ -z "$leader" ]; then
    tail -20 "$scratch/console.log" >&2
    skip "systemd-nspawn did not start the container's systemd on this host"
fi
inside() {
    nsenter -t "$leader" -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 "$@"
}
# Until systemd in there takes requests, systemctl fails at once.
state=
for _ in $(seq 120); do
    state=$(timeout 60 nsenter -t "$leader" -a systemctl is-system-running --wait 2>/dev/null) || true
    case $state in
    running | degraded | maintenance | stopping | offline) break ;;
    esac
    sleep 0.5
done
case $state in
running | degraded) echo "booted ($state)" ;;
*)
    tail -20 "$scratch/console.log" >&2
    skip "the container did not finish booting (state: ${state:-none})"
    ;;
esac

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
    tries=$1
    shift
    while [ "$tries" -gt 0 ]; do
        "$@" >/dev/null 2>&1 && return 0
        tries=$((tries - 1))
        sleep 0.1
    done
    return 1
}
status_line() {
    inside velbrin --status --service | grep "^channel=$1 "
}
com1_open() {
    status_line 0 | grep -q 'device=COM1 device_state=open'
}
reloaded() {
    inside journalctl -u velbrin -o cat | grep -q 'reading velbrink7.dat again'
}

echo "== installing the package"
inside dpkg -i /opt/velbrin.deb >"$scratch/dpkg.log" 2>&1 || {
    cat "$scratch/dpkg.log" >&2
    fail "dpkg -i velbrin.deb"
    exit 1
}
# A pseudo-terminal stands in for a serial device here. The unit lets in
# serial devices only (DevicePolicy=closed), so for this check alone a
# drop-in lets in the pseudo-terminals too.
inside mkdir -p /etc/systemd/system/velbrin.service.d
printf '[Service]\nDeviceAllow=char-pts rw\n' | inside tee /etc/systemd/system/velbrin.service.d/pty.conf >/dev/null
inside systemctl daemon-reload

echo "== start"
if inside systemctl enable --now velbrin >"$scratch/start.log" 2>&1 && wait_for 100 inside systemctl is-active velbrin; then
    pass "systemctl enable --now velbrin: active"
else
    cat "$scratch/start.log" >&2
    fail "the service did not start"
fi
if wait_for 100 status_line 0; then
    pass "velbrin --status --service as root answers"
else
    fail "velbrin --status --service as root: $(inside velbrin --status --service 2>&1 || true)"
fi
code=0
inside setpriv --reuid=1000 --regid=1000 --groups=adm velbrin --status --service >"$scratch/adm.out" 2>&1 || code=$?
if [ "$code" -eq 0 ] && [ "$(grep -c '^channel=' "$scratch/adm.out")" -eq 5 ]; then
    pass "a member of adm is answered"
else
    fail "a member of adm: status $code, $(cat "$scratch/adm.out")"
fi
code=0
inside setpriv --reuid=1000 --regid=1000 --clear-groups velbrin --status --service >"$scratch/other.out" 2>&1 || code=$?
if [ "$code" -eq 6 ] && grep -q "only root and members of group adm may ask" "$scratch/other.out"; then
    pass "another user is refused with status 6"
else
    fail "another user: status $code, $(cat "$scratch/other.out")"
fi

echo "== a serial device that comes after the start, and reload"
# COM1 for channel 0, and no device yet: the service looks for it.
inside sh -c 'printf "1\r\n0\r\n0\r\n0\r\n0\r\n" >/var/lib/velbrin/velbrink7.dat'
if inside systemctl reload velbrin >"$scratch/reload.log" 2>&1; then
    pass "systemctl reload velbrin"
else
    cat "$scratch/reload.log" >&2
    fail "systemctl reload velbrin (does /bin/kill exist?)"
fi
wait_for 50 reloaded ||
    fail "the service did not say it read velbrink7.dat again"
inside sh -c 'setsid socat -u PTY,link=/var/lib/velbrin/COM1,raw,echo=0 OPEN:/root/com1.out,creat,append \
    </dev/null >/dev/null 2>&1 &'
wait_for 50 inside test -L /var/lib/velbrin/COM1 || fail "socat made no pseudo-terminal"
inside sh -c 'chmod 0660 "$(readlink /var/lib/velbrin/COM1)" && chgrp dialout "$(readlink /var/lib/velbrin/COM1)"'
if wait_for 50 com1_open; then
    pass "COM1, linked after the start, is opened"
else
    fail "COM1 was not opened: $(status_line 0 || true)"
fi
inside velbrin --send 0 'HELLO FROM THE NET' >/dev/null 2>&1 || fail "velbrin --send 0"
if wait_for 50 inside grep -q 'HELLO FROM THE NET' /root/com1.out; then
    pass "a text to channel 0 came out of COM1"
else
    fail "nothing came out of COM1"
fi
inside velbrin --send 2 'LAP 12 01:02' >/dev/null 2>&1 || fail "velbrin --send 2"
if wait_for 50 inside grep -q 'LAP 12 01:02' /var/lib/velbrin/datalog.txt; then
    pass "channel 2's text is in /var/lib/velbrin/datalog.txt"
else
    fail "channel 2's text is not in the data log"
fi

echo "== USB serial adapters"
for module in usbserial cdc_acm; do
    inside grep -qx "$module" /usr/lib/modules-load.d/velbrin.conf || fail "the package does not load $module at boot"
done
inside systemctl show velbrin -p After | grep -q systemd-modules-load.service ||
    fail "the unit does not start after systemd-modules-load.service"
# What DeviceAllow= matched is what /proc/devices held at the start: the
# host's kernel, which the container shares.
for group in ttyUSB ttyACM; do
    if grep -q " $group\$" /proc/devices; then
        if inside journalctl -u velbrin -o cat | grep -q "pattern \"$group\" did not match"; then
            fail "DeviceAllow=char-$group matched nothing although the driver is loaded"
        else
            pass "DeviceAllow=char-$group lets in $group devices"
        fi
    else
        echo "note: this host's kernel has no $group driver loaded (it cannot be loaded from the" \
            "container): the order and the modules-load.d file are checked, the device group is not"
    fi
done

echo "== hardening"
exposure=$(inside systemd-analyze security velbrin 2>/dev/null | sed -n 's/.*Overall exposure level for velbrin.service: \([0-9.]*\).*/\1/p')
if [ -n "$exposure" ] && awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }'; then
    pass "systemd-analyze security: $exposure"
else
    fail "systemd-analyze security: ${exposure:-no figure}, more than 2.0"
fi

echo "== stop"
inside systemctl stop velbrin || fail "systemctl stop velbrin"
inside systemctl is-active velbrin >/dev/null 2>&1 && fail "still active after stop"
result=$(inside systemctl show velbrin -p Result --value)
main_status=$(inside systemctl show velbrin -p ExecMainStatus --value)
if [ "$result" = success ] && [ "$main_status" = 0 ]; then
    pass "stopped cleanly (result $result, status $main_status)"
else
    fail "stop: result $result, status $main_status"
fi
inside journalctl -u velbrin -o cat >"$scratch/journal.txt"
if grep -qiE 'seccomp|SIGSYS|status=31|Bad system call|MemoryDenyWriteExecute|code=killed|code=dumped' \
    "$scratch/journal.txt"; then
    fail "the journal tells of a kill: $(grep -iE 'seccomp|SIGSYS|status=31|Bad system call|MemoryDenyWriteExecute|code=killed|code=dumped' "$scratch/journal.txt")"
else
    pass "no seccomp or MemoryDenyWriteExecute kill in the journal"
fi
grep -q 'channel=0 port=29001 listening=yes received=1 relayed=1' "$scratch/journal.txt" ||
    fail "the status at the end, in the journal, does not show the text relayed"

if [ "$failures" -ne 0 ]; then
    echo "--- the service's journal" >&2
    cat "$scratch/journal.txt" >&2
    echo "check-service: $failures failed" >&2
    exit 1
fi
echo "check-service: all passed"
