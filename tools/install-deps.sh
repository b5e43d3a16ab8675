#!/bin/sh
# Installs what building, testing, benchmarking and packaging velbrin needs on
# Debian 12, and Xvfb to run it on a machine without a desktop.
# The program's lists use DejaVu Sans Mono. The tests and the benchmark use iproute2 for a
# private network namespace; the benchmark also uses socat (a yardstick
# relay), xwininfo (x11-utils) and ImageMagick (screenshots). The window reads
# its frame from the X11 window manager through libxcb. tools/check-window.sh
# starts the program under openbox and drives it with xdotool and wmctrl.
# Captures (--replay) are read with libpcap; the tests take them with
# tcpdump, dumpcap and tshark, and tools/measure-replay.sh sets velbrin's
# replay beside tcpreplay's. tools/check-service.sh makes a minimal Debian with
# debootstrap and boots it with systemd-nspawn (systemd-container).
# Run as root. Safe to run again: apt-get skips what is already there.
set -eu
export DEBIAN_FRONTEND=noninteractive
# wireshark-common asks whether ordinary users may capture; the tests run as
# root and need no such group, so the answer is no, given before it asks.
echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
apt-get update
apt-get install -y --no-install-recommends \
    cmake make g++ \
    qt6-base-dev qt6-serialport-dev libgl-dev \
    fonts-dejavu-core \
    libxcb1-dev pkgconf libpcap-dev \
    tcpdump tshark tcpreplay \
    socat xvfb xauth x11-utils imagemagick iproute2 openbox xdotool wmctrl \
    dpkg-dev file gzip lintian desktop-file-utils appstream man-db \
    debootstrap systemd-container \
    "$@"
