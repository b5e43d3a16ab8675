#!/bin/sh
# Builds the Windows Qt that velbrin needs (Core, Gui, Widgets, Network, Test,
# SerialPort, the windows platform plugin and the windowsvista style) with
# Debian's mingw-w64, into $VELBRIN_QT_MINGW (default /opt/velbrin-qt6-mingw).
#
# qtbase comes from Debian's own source package with Debian's security fixes
# applied; QtSerialPort from Qt's public repository at tag v6.4.2 (set
# VELBRIN_QTSERIALPORT_GIT to a local clone or mirror where the network has
# no GitHub). Does nothing when the prefix is already complete. Takes about
# 35-50 minutes on two cores and 1.1 GB of scratch space, removed afterwards.
# Run as root (it installs packages).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
prefix=${VELBRIN_QT_MINGW:-/opt/velbrin-qt6-mingw}
work=${VELBRIN_QT_MINGW_WORK:-/var/tmp/velbrin-qt6-mingw-build}
serialport_git=${VELBRIN_QTSERIALPORT_GIT:-https://github.com/qt/qtserialport.git}
qtbase_version=6.4.2+dfsg-10
stamp="$prefix/velbrin-qt-complete"

if [ -f "$stamp" ]; then
    echo "build-qt: $prefix is complete ($(cat "$stamp")); nothing to do"
    exit 0
fi

"$here/install-deps.sh"

mkdir -p "$work"
cd "$work"

# An interrupted run goes on where it stopped: the sources stay, and ninja
# builds only what is missing.
if [ ! -f qtbase/.velbrin-patched ]; then
    rm -rf qtbase
    # Debian's qtbase source, fetched through a deb-src entry of our own that
    # is removed again whatever happens.
    srclist=/etc/apt/sources.list.d/velbrin-qt6-base-src.sources
    cleanup() { rm -f "$srclist"; }
    trap cleanup EXIT
    cat > "$srclist" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    apt-get update -qq
    apt-get source --download-only "qt6-base=$qtbase_version"
    cleanup
    apt-get update -qq

    dpkg-source --skip-patches -x qt6-base_*.dsc qtbase
    # Debian's security fixes only; its build patches are for Linux.
    for p in cve-2023-32762.diff cve-2023-32763.diff cve-2023-33285.diff cve-2023-24607.patch; do
        echo "build-qt: applying $p"
        patch -d qtbase -p1 --forward < "qtbase/debian/patches/$p"
    done
    touch qtbase/.velbrin-patched
fi

# QtSerialPort's source is fetched before the long qtbase build, so a clone
# that cannot be had fails the run at once, not an hour in.
if [ ! -f qtserialport/CMakeLists.txt ]; then
    rm -rf qtserialport
    if ! git clone --quiet --depth 1 --branch v6.4.2 "$serialport_git" qtserialport; then
        echo "build-qt: cannot clone QtSerialPort v6.4.2 from $serialport_git;" \
             "set VELBRIN_QTSERIALPORT_GIT to a local clone or git bundle" >&2
        exit 1
    fi
fi

toolchain="$here/mingw-w64.cmake"
export VELBRIN_QT_MINGW="$prefix"

# The +dfsg source lacks wintab, so tablet events are off. direct2d stays on:
# without it the windows platform plugin's DirectWrite font code is missing.
# OpenGL is off through INPUT_opengl, which takes dynamic OpenGL with it;
# FEATURE_opengl=OFF alone leaves dynamicgl on, and the windows platform
# plugin then fails to compile.
cmake -S qtbase -B build-qtbase -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF \
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF \
    -DFEATURE_system_png=OFF -DFEATURE_system_doubleconversion=OFF \
    -DFEATURE_openssl=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF \
    -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_opengl_dynamic=OFF \
    -DFEATURE_dynamicgl=OFF -DFEATURE_vulkan=OFF -DFEATURE_zstd=OFF \
    -DFEATURE_brotli=OFF -DFEATURE_icu=OFF -DFEATURE_glib=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_jpeg=OFF -DFEATURE_tabletevent=OFF
cmake --build build-qtbase -j"$(nproc)"
cmake --install build-qtbase

"$prefix/bin/qt-cmake" -S qtserialport -B build-qtserialport -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
cmake --build build-qtserialport -j"$(nproc)"
cmake --install build-qtserialport

for f in bin/Qt6Core.dll bin/Qt6Gui.dll bin/Qt6Widgets.dll bin/Qt6Network.dll \
         bin/Qt6Test.dll bin/Qt6SerialPort.dll \
         plugins/platforms/qwindows.dll plugins/styles/qwindowsvistastyle.dll \
         lib/cmake/Qt6SerialPort/Qt6SerialPortConfig.cmake; do
    [ -f "$prefix/$f" ] || { echo "build-qt: $prefix/$f is missing" >&2; exit 1; }
done
echo "qtbase $qtbase_version, qtserialport v6.4.2, built $(date -u +%Y-%m-%d)" > "$stamp"
cd /
rm -rf "$work"
echo "build-qt: done, $prefix is complete"
