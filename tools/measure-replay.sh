#!/bin/sh
# How closely `velbrin --replay` keeps a capture's spacing, beside tcpreplay
# replaying the same capture onto the loopback interface, in the same run;
# and how fast each sends a large capture back to back (--speed 0, and
# tcpreplay --topspeed).
#
#   tools/measure-replay.sh [VELBRIN] [COUNT]     (as root; default build/velbrin, 1000)
#
# In a private network namespace of its own: tcpdump takes a capture of COUNT
# datagrams sent to the five ports by five senders at their own intervals
# (irregular gaps and near-coincident bursts, as a timing console's channels
# give), then takes each replay of it the same way, with nanosecond time
# stamps. A datagram's send-time error is its
# time in the replay less its time in the capture, less the median of that
# difference (the fixed delay between start and first send); p50 and p99 of
# its size are printed in microseconds. Nothing is asserted: it measures.
set -eu
if [ "${VELBRIN_MEASURE_INSIDE:-}" != 1 ]; then
    here=$(cd "$(dirname "$0")" && pwd)
    VELBRIN_MEASURE_INSIDE=1 exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$here/measure-replay.sh" "$@"
fi
velbrin=$(realpath "${1:-build/velbrin}")
count=${2:-1000}
for tool in tcpdump tcpreplay; do
    command -v $tool >/dev/null || { echo "measure-replay: $tool is missing (tools/install-deps.sh)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Captures udp on lo into $1 while the rest of the arguments run.
capture() {
    out=$1
    shift
    tcpdump -i lo --immediate-mode -U --time-stamp-precision=nano -w "$out" udp 2>"$work/tcpdump.err" &
    pid=$!
    until grep -q "listening on" "$work/tcpdump.err"; do sleep 0.05; done
    "$@"
    sleep 0.5
    kill -INT $pid
    wait $pid 2>/dev/null || true
}

# The times (ns since the first frame) of a capture's frames, one a line.
frame_times() {
    tcpdump -r "$1" -tt --nano -n 2>/dev/null | awk '{ split($1, t, "."); if (NR == 1) s0 = t[1]; printf "%.0f\n", (t[1] - s0) * 1000000000 + t[2] }'
}

# p50 and p99 of |replay - capture - median| in µs, from two lists of times.
errors() {
    if [ "$(wc -l <"$1")" != "$(wc -l <"$2")" ]; then
        echo "   the replay holds $(wc -l <"$2") datagrams, the capture $(wc -l <"$1"): not compared"
        return
    fi
    paste "$1" "$2" | awk '{ printf "%.0f\n", $2 - $1 }' | sort -n >"$work/d"
    n=$(wc -l <"$work/d")
    median=$(sed -n "$(((n + 1) / 2))p" "$work/d")
    awk -v m="$median" '{ e = $1 - m; if (e < 0) e = -e; printf "%.3f\n", e / 1000 }' "$work/d" | sort -n >"$work/e"
    p50=$(sed -n "$(((n * 50 + 99) / 100))p" "$work/e")
    p99=$(sed -n "$(((n * 99 + 99) / 100))p" "$work/e")
    max=$(tail -n 1 "$work/e")
    printf 'send-time error  p50 %8.1f us   p99 %8.1f us   max %8.1f us   (%s datagrams)\n' "$p50" "$p99" "$max" "$n"
}

# Five senders at once, one a port, each at its own interval (7, 11, 13, 17
# and 19 ms): together they give gaps of every length and near-coincident
# bursts, as a timing console's channels do.
send_mix() {
    each=$((count / 5))
    set --
    for pair in 29001:7 29104:11 29103:13 29105:17 29099:19; do
        "$velbrin" --send "${pair%:*}" "LAP 12 01:02.34" --repeat "$each" --interval "${pair#*:}" >/dev/null &
        set -- "$@" $!
    done
    wait "$@"
}

echo "== a capture of $count datagrams from five senders at once"
capture "$work/in.pcap" send_mix
frame_times "$work/in.pcap" >"$work/in.t"
echo "   spans $(tail -n 1 "$work/in.t" | awk '{ printf "%.1f s", $1 / 1e9 }')"

echo "== velbrin --replay (speed 1)"
capture "$work/velbrin.pcap" "$velbrin" --replay "$work/in.pcap" >/dev/null
frame_times "$work/velbrin.pcap" >"$work/velbrin.t"
errors "$work/in.t" "$work/velbrin.t"

echo "== tcpreplay -i lo (its default timing)"
capture "$work/tcpreplay.pcap" tcpreplay -q -i lo "$work/in.pcap" >/dev/null 2>&1
frame_times "$work/tcpreplay.pcap" >"$work/tcpreplay.t"
errors "$work/in.t" "$work/tcpreplay.t"

echo "== tcpreplay -i lo --timer=nano"
capture "$work/tcpreplay-nano.pcap" tcpreplay -q -T nano -i lo "$work/in.pcap" >/dev/null 2>&1
frame_times "$work/tcpreplay-nano.pcap" >"$work/tcpreplay-nano.t"
errors "$work/in.t" "$work/tcpreplay-nano.t"

echo "== back to back: 100000 datagrams"
capture "$work/big.pcap" "$velbrin" --send 2 "LAP 12 01:02.34" --repeat 100000 --interval 0 >/dev/null
start=$(date +%s%N)
"$velbrin" --replay "$work/big.pcap" --speed 0 >/dev/null
end=$(date +%s%N)
echo "velbrin --replay --speed 0   $(awk -v ns=$((end - start)) 'BEGIN { printf "%.0f datagrams/s (%.2f s, file read twice)", 100000 / (ns / 1e9), ns / 1e9 }')"
start=$(date +%s%N)
tcpreplay -q -t -i lo "$work/big.pcap" >/dev/null 2>&1
end=$(date +%s%N)
echo "tcpreplay --topspeed -i lo   $(awk -v ns=$((end - start)) 'BEGIN { printf "%.0f datagrams/s (%.2f s)", 100000 / (ns / 1e9), ns / 1e9 }')"
