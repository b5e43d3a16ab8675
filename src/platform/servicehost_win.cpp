// The relay run by Windows' service control manager: the dispatcher on a
// thread of its own, the program (Qt's event loop) on the main thread; the
// service's messages in the Event Log; its folder in %ProgramData%.
#include "platform/servicehost.h"

#include "platform/systemerror_win.h"
#include "platform/termination_p.h"

#include <QDir>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstdio>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// The name the installer gives the service and its Event Log source.
constexpr wchar_t ServiceName[] = L"Velbrin";
// The one message of velbrin.exe's message table (velbrinmessages.mc): the
// text as it is given.
constexpr DWORD TextMessageId = 1;

// How long the service manager is to wait for the next word while the
// service starts or stops: the start-up opens five ports; the stop drains
// the queued texts for up to 2 s.
constexpr DWORD StartWaitHint = 10000;
constexpr DWORD StopWaitHint = 5000;

// The folder's access: SYSTEM and Administrators full control, the
// service's account (LocalService) modify, Users read; for the folder, its
// subfolders and files, and not from %ProgramData% above it.
constexpr wchar_t FolderAccess[] = L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;LS)(A;OICI;FRFX;;;BU)";

struct Dispatch
{
    std::mutex lock;
    SERVICE_STATUS_HANDLE handle = nullptr;
    SERVICE_STATUS status{};
    HANDLE registered = nullptr; // set once serviceMain ran, or the dispatcher gave up
    HANDLE finished = nullptr; // set once the program is done
};
Dispatch dispatch;

void setState(DWORD state, DWORD waitHint = 0, DWORD exitCode = NO_ERROR)
{
    const std::lock_guard locker(dispatch.lock);
    if (!dispatch.handle)
        return;
    SERVICE_STATUS &status = dispatch.status;
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    // Stop and shut-down while it runs; "parameters changed" reads the
    // settings again. Nothing while it starts or stops.
    status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PARAMCHANGE : 0;
    status.dwWin32ExitCode = exitCode == NO_ERROR ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = exitCode;
    status.dwWaitHint = waitHint;
    status.dwCheckPoint = waitHint == 0 ? 0 : status.dwCheckPoint + 1;
    ::SetServiceStatus(dispatch.handle, &status);
}

DWORD WINAPI onControl(DWORD control, DWORD, LPVOID, LPVOID)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        setState(SERVICE_STOP_PENDING, StopWaitHint);
        detail::requestTermination();
        return NO_ERROR;
    case SERVICE_CONTROL_PARAMCHANGE:
        detail::requestReload();
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// On the dispatcher's thread: registers for the controls, says the service
// starts, and waits until the program on the main thread is done, so that
// the dispatcher returns only then.
void WINAPI serviceMain(DWORD, LPWSTR *)
{
    {
        const std::lock_guard locker(dispatch.lock);
        dispatch.handle = ::RegisterServiceCtrlHandlerExW(ServiceName, onControl, nullptr);
    }
    setState(SERVICE_START_PENDING, StartWaitHint);
    ::SetEvent(dispatch.registered);
    ::WaitForSingleObject(dispatch.finished, INFINITE);
}

WORD eventType(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Warning:
        return EVENTLOG_WARNING_TYPE;
    case MessageKind::Error:
        return EVENTLOG_ERROR_TYPE;
    case MessageKind::Information:
        break;
    }
    return EVENTLOG_INFORMATION_TYPE;
}

QString lastError()
{
    return systemErrorText(::GetLastError());
}

class WindowsService final : public ServiceControl
{
public:
    WindowsService() : m_eventSource(::RegisterEventSourceW(nullptr, ServiceName)) {}
    ~WindowsService() override
    {
        if (m_eventSource)
            ::DeregisterEventSource(m_eventSource);
    }

    QString workingDirectory() override
    {
        wchar_t *programData = nullptr;
        if (::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &programData) != S_OK) {
            ::CoTaskMemFree(programData);
            reportMessage(MessageKind::Error, QStringLiteral("cannot find the ProgramData folder"));
            return {};
        }
        const QString folder = QDir::fromNativeSeparators(QString::fromWCharArray(programData)) + QStringLiteral("/Velbrin");
        ::CoTaskMemFree(programData);
        const velbrin::Result<bool> made = makeServiceFolder(folder);
        if (!made.ok()) {
            reportMessage(MessageKind::Error, made.message());
            return {};
        }
        if (made.value()) {
            // Made by the service (the installer makes it otherwise): it
            // gets the access the installer would give it.
            const velbrin::Result<> access = setServiceFolderAccess(folder);
            if (!access.ok())
                reportMessage(MessageKind::Warning, access.message());
        }
        return folder;
    }

    void reportRunning() override { setState(SERVICE_RUNNING); }

    void reportMessage(MessageKind kind, const QString &text) override
    {
        if (!m_eventSource)
            return;
        const std::wstring wide = text.toStdWString();
        const wchar_t *strings[] = {wide.c_str()};
        ::ReportEventW(m_eventSource, eventType(kind), 0, TextMessageId, nullptr, 1, 0, strings, nullptr);
    }

private:
    HANDLE m_eventSource = nullptr;
};

} // namespace

velbrin::Result<bool> makeServiceFolder(const QString &path)
{
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    if (::CreateDirectoryW(native.c_str(), nullptr))
        return velbrin::Result<bool>::success(true);
    if (::GetLastError() == ERROR_ALREADY_EXISTS)
        return velbrin::Result<bool>::success(false);
    return velbrin::Result<bool>::failure(
        QStringLiteral("cannot make %1: %2").arg(QDir::toNativeSeparators(path), lastError()));
}

velbrin::Result<> setServiceFolderAccess(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(FolderAccess, SDDL_REVISION_1, &descriptor, nullptr))
        return velbrin::Result<>::failure(QStringLiteral("cannot set the access of %1: %2").arg(native, lastError()));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    ::GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted);
    std::wstring name = native.toStdWString();
    const DWORD error = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                                nullptr, nullptr, acl, nullptr);
    ::LocalFree(descriptor);
    if (error != ERROR_SUCCESS) {
        ::SetLastError(error);
        return velbrin::Result<>::failure(QStringLiteral("cannot set the access of %1: %2").arg(native, lastError()));
    }
    return velbrin::Result<>::success();
}

QString serviceFolderAccess()
{
    return QString::fromWCharArray(FolderAccess);
}

int runService(const std::function<int(ServiceControl &)> &body)
{
    dispatch.registered = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    dispatch.finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD dispatchError = NO_ERROR;
    // The dispatcher returns once serviceMain has returned, or at once when
    // the process was not started by the service manager.
    std::thread dispatcher([&dispatchError] {
        SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t *>(ServiceName), serviceMain}, {nullptr, nullptr}};
        if (!::StartServiceCtrlDispatcherW(table))
            dispatchError = ::GetLastError();
        ::SetEvent(dispatch.registered);
    });
    ::WaitForSingleObject(dispatch.registered, INFINITE);
    bool registered = false;
    {
        const std::lock_guard locker(dispatch.lock);
        registered = dispatch.handle != nullptr;
    }
    if (!registered) {
        ::SetEvent(dispatch.finished);
        dispatcher.join();
        if (dispatchError == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT || dispatchError == NO_ERROR) {
            std::fputs("velbrin: --service is for Windows' service manager, which starts it as the service\n"
                       "\"Velbrin\" (installed with the installer's service feature). To run the relay\n"
                       "without a window from a command prompt, use --headless.\n",
                       stderr);
        } else {
            ::SetLastError(dispatchError);
            std::fprintf(stderr, "velbrin: cannot reach Windows' service manager: %s\n", qPrintable(lastError()));
        }
        return ExitNotService;
    }
    detail::runningAsService();
    int status = 0;
    {
        WindowsService service;
        status = body(service);
    }
    setState(SERVICE_STOPPED, 0, DWORD(status));
    ::SetEvent(dispatch.finished);
    dispatcher.join();
    return status;
}

} // namespace platform
