#!/bin/sh
# Installs what cross-building velbrin for Windows and testing it under wine
# needs on Debian 12: mingw-w64 with posix threads, wine, Xvfb, and the host
# Qt tools of the same version as the Windows Qt; wixl and msitools to make
# and read the installer, icoutils for the icon, ImageMagick and x11-utils
# for the screenshot of the window; libqt6serialport6 for the
# copyright record of QtSerialPort that the zip ships. The package wine puts wine,
# wineserver and wineboot on the PATH; wine64 alone has only the loader.
# Run as root.
set -eu
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y --no-install-recommends \
    cmake ninja-build git patch dpkg-dev zip \
    g++-mingw-w64-x86-64-posix mingw-w64-tools \
    wine wine64 xvfb xauth socat iproute2 \
    qt6-base-dev qt6-base-dev-tools \
    msitools wixl icoutils libqt6serialport6 imagemagick x11-utils \
    "$@"
