// The start's show command and the parent's console on Windows.
#include "platform/startmode.h"

#include <cstdio>
#include <io.h>
#include <windows.h>

namespace platform {

StartShow startShow()
{
    STARTUPINFOW info{};
    info.cb = sizeof info;
    ::GetStartupInfoW(&info);
    // wShowWindow means something only when this flag is set.
    if (!(info.dwFlags & STARTF_USESHOWWINDOW))
        return StartShow::Default;
    switch (info.wShowWindow) {
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE:
        return StartShow::Minimized;
    case SW_SHOWMAXIMIZED:
        return StartShow::Maximized;
    default:
        return StartShow::Default;
    }
}

void useParentConsole()
{
    // GetStdHandle gives null where no handle is set and INVALID_HANDLE_VALUE when the call itself
    // fails.
    const auto leadsNowhere = [](DWORD which) {
        const HANDLE handle = ::GetStdHandle(which);
        return handle == nullptr || handle == INVALID_HANDLE_VALUE;
    };
    // Output already led to a file or a pipe stays there.
    if (!leadsNowhere(STD_OUTPUT_HANDLE) && !leadsNowhere(STD_ERROR_HANDLE))
        return;
    // Fails when the parent has no console or this process already has one; the streams then stay
    // unchanged.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (leadsNowhere(STD_OUTPUT_HANDLE))
        std::freopen("CONOUT$", "w", stdout);
    if (leadsNowhere(STD_ERROR_HANDLE))
        std::freopen("CONOUT$", "w", stderr);
}

bool isTerminal(std::FILE *stream)
{
    // _isatty answers a character device with some nonzero value, not necessarily 1, hence the
    // test against zero.
    return ::_isatty(::_fileno(stream)) != 0;
}

} // namespace platform
