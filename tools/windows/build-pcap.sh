#!/bin/sh
# Builds libpcap for 64-bit Windows with mingw-w64 from Debian's own source
# package (the version Linux builds link), for --replay: file reading and
# writing only, no capture module (PCAP_TYPE=null), so neither Npcap nor
# WinPcap is needed on the machine it runs on. Installs pcap.dll, its import
# library, headers and licence in $VELBRIN_PCAP_MINGW (default
# /opt/velbrin-pcap-mingw); tools/windows/build.sh runs it when that is
# missing. About a minute.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
prefix=${VELBRIN_PCAP_MINGW:-/opt/velbrin-pcap-mingw}
work=${VELBRIN_PCAP_WORK:-/var/tmp/velbrin-pcap-mingw}
version=1.10.3-1

[ -f "$prefix/velbrin-pcap-complete" ] && exit 0
export DEBIAN_FRONTEND=noninteractive
# The grammar of capture filters is built even when nothing is captured.
apt-get install -y --no-install-recommends flex bison dpkg-dev g++-mingw-w64-x86-64-posix cmake >/dev/null

rm -rf "$work"
mkdir -p "$work"
cd "$work"
# Debian's libpcap source, fetched through a deb-src entry of our own that
# is removed again whatever happens.
srclist=/etc/apt/sources.list.d/velbrin-libpcap-src.sources
cleanup() { rm -f "$srclist"; }
trap cleanup EXIT
cat >"$srclist" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
apt-get update -qq
apt-get source --download-only "libpcap=$version"
cleanup
apt-get update -qq
dpkg-source -x libpcap_*.dsc libpcap >/dev/null

cmake -S libpcap -B build -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DPCAP_TYPE=null -DENABLE_REMOTE=OFF -DDISABLE_DBUS=ON -DDISABLE_RDMA=ON -DDISABLE_DPDK=ON \
    -DDISABLE_BLUETOOTH=ON -DDISABLE_USB=ON -DDISABLE_NETMAP=ON -DUSE_STATIC_RT=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix" >cmake.log
cmake --build build -j"$(nproc)" --target pcap >build.log
rm -rf "$prefix"
mkdir -p "$prefix/bin" "$prefix/lib" "$prefix/share/doc/libpcap"
cp build/run/pcap.dll "$prefix/bin/"
cp build/libpcap.dll.a "$prefix/lib/"
cmake -E copy_directory libpcap/pcap "$prefix/include/pcap"
cp libpcap/pcap.h "$prefix/include/"
cp libpcap/LICENSE "$prefix/share/doc/libpcap/LICENSE"
echo "$version" >"$prefix/velbrin-pcap-complete"
echo "build-pcap: libpcap $version for Windows in $prefix"
