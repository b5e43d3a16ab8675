#!/bin/sh
# Builds the Debian package of velbrin in its own folder (build-deb, or the
# one given): the program alone, Release, with Debian's hardening flags, then
# CPack. Prints where the package is. Needs what tools/install-deps.sh installs.
set -eu
cd "$(dirname "$0")/.."
dir=${1:-build-deb}

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DVELBRIN_BUILD_TESTS=OFF -DVELBRIN_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake --build "$dir" -j"$(nproc)"
rm -f "$dir"/velbrin_*.deb
(cd "$dir" && cpack)
ls "$dir"/velbrin_*.deb
