# Cross-building for 64-bit Windows with Debian's mingw-w64 (posix threads).
# Used for the Windows Qt itself, libpcap and velbrin; the Qt prefix comes
# from VELBRIN_QT_MINGW (default /opt/velbrin-qt6-mingw), libpcap's from
# VELBRIN_PCAP_MINGW (default /opt/velbrin-pcap-mingw).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_velbrin_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_velbrin_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_velbrin_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_velbrin_triple}-windres)
set(CMAKE_AR /usr/bin/${_velbrin_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${_velbrin_triple}-ranlib CACHE FILEPATH "")

if(DEFINED ENV{VELBRIN_QT_MINGW})
    set(_velbrin_qt "$ENV{VELBRIN_QT_MINGW}")
else()
    set(_velbrin_qt /opt/velbrin-qt6-mingw)
endif()

# libpcap for --replay, from tools/windows/build-pcap.sh.
if(DEFINED ENV{VELBRIN_PCAP_MINGW})
    set(_velbrin_pcap "$ENV{VELBRIN_PCAP_MINGW}")
else()
    set(_velbrin_pcap /opt/velbrin-pcap-mingw)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${_velbrin_triple} "${_velbrin_qt}" "${_velbrin_pcap}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
