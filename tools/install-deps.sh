#!/bin/sh
# Installs what building, testing and benchmarking velbrin needs on Debian 12.
# The program's lists use DejaVu Sans Mono, and FreeMono for the symbols
# that stand for control bytes. The tests use iproute2 for a private network
# namespace.
# The benchmark also uses socat (a yardstick relay), Xvfb and xwininfo (the
# window on a display of its own), ImageMagick (screenshots) and iproute2
# (its private network namespace, receive buffer sizes).
# Run as root. Safe to run again: apt-get skips what is already there.
set -eu
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
    cmake make g++ \
    qt6-base-dev qt6-serialport-dev libgl-dev \
    fonts-dejavu-core fonts-freefont-ttf \
    socat xvfb x11-utils imagemagick iproute2 \
    "$@"
