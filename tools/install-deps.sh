#!/bin/sh
# Installs what building, testing, benchmarking and packaging velbrin needs on
# Debian 12, and Xvfb to run it on a machine without a desktop.
# Run as root. Safe to run again: apt-get skips what is already there.
set -eu
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
    cmake make g++ \
    qt6-base-dev qt6-serialport-dev libgl-dev \
    fonts-dejavu-core \
    socat \
    xvfb xauth \
    dpkg-dev file gzip lintian desktop-file-utils appstream man-db \
    "$@"
