#!/bin/sh
# Installs what building, testing, benchmarking and packaging velbrin needs on
# Debian 12, and Xvfb to run it on a machine without a desktop.
# The program's lists use DejaVu Sans Mono. The tests and the benchmark use iproute2 for a
# private network namespace; the benchmark also uses socat (a yardstick
# relay), xwininfo (x11-utils) and ImageMagick (screenshots).
# Run as root. Safe to run again: apt-get skips what is already there.
set -eu
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
    cmake make g++ \
    qt6-base-dev qt6-serialport-dev libgl-dev \
    fonts-dejavu-core \
    socat xvfb xauth x11-utils imagemagick iproute2 \
    dpkg-dev file gzip lintian desktop-file-utils appstream man-db \
    "$@"
