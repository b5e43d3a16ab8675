// servicecontrol.exe NAME CODE: sends the control CODE (a number, e.g. 6
// for "parameters changed") to the service NAME, as `sc control NAME CODE`
// does on Windows. Wine's sc has no "control" command; the installer test
// uses this in its place. Exit status 0 when the service took the control.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

int wmain(int argc, wchar_t *argv[])
{
    if (argc != 3) {
        std::fputs("usage: servicecontrol NAME CODE\n", stderr);
        return 2;
    }
    const DWORD code = DWORD(std::wcstoul(argv[2], nullptr, 10));
    const SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) {
        std::fprintf(stderr, "servicecontrol: cannot open the service manager: error %lu\n", ::GetLastError());
        return 1;
    }
    const SC_HANDLE service = ::OpenServiceW(manager, argv[1], SERVICE_USER_DEFINED_CONTROL | SERVICE_PAUSE_CONTINUE
                                                                   | SERVICE_INTERROGATE | SERVICE_STOP);
    if (!service) {
        std::fprintf(stderr, "servicecontrol: cannot open the service: error %lu\n", ::GetLastError());
        ::CloseServiceHandle(manager);
        return 1;
    }
    SERVICE_STATUS status{};
    const bool sent = ::ControlService(service, code, &status);
    if (!sent)
        std::fprintf(stderr, "servicecontrol: the service did not take control %lu: error %lu\n", code,
                     ::GetLastError());
    ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
    return sent ? 0 : 1;
}
