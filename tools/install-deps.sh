#!/bin/sh
# Installs what building, testing and benchmarking velbrin needs on Debian 12.
# Run as root. Safe to run again: apt-get skips what is already there.
set -eu
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
    cmake make g++ \
    qt6-base-dev qt6-serialport-dev libgl-dev \
    fonts-dejavu-core \
    socat iproute2 \
    "$@"
