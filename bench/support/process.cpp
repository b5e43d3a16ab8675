// Starting and ending other processes.
#include "process.h"

#include "clock.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs other programs through fork and exec and follows each one by its process id until it is
// reaped. start() prepares everything, forks, and reads a pipe to learn whether the program could
// be executed. After that running() is the one place that calls waitpid: wait() polls it, and
// stop() uses both to signal the process and, if it does not end in time, to kill it. stop()
// signals only after running() has said yes, because a reaped id may be given to another process.
extern char **environ;

namespace bench {

Child::~Child()
{
    if (started() && !m_ended)
        stop(2000);
}

// The process changes hands: other is left with pid -1, so its destructor stops nothing. A process
// this object still runs is stopped first, since its id would otherwise be lost.
Child &Child::operator=(Child &&other) noexcept
{
    if (this != &other) {
        if (started() && !m_ended)
            stop(2000);
        m_pid = std::exchange(other.m_pid, -1);
        m_ended = other.m_ended;
        m_killed = other.m_killed;
        m_status = other.m_status;
        m_error = std::move(other.m_error);
    }
    return *this;
}

bool Child::start(const SpawnOptions &options)
{
    m_error.clear();
    m_ended = false;
    m_killed = false;
    if (options.argv.empty()) {
        m_error = "nothing to run";
        return false;
    }
    // Everything the child needs is made before fork(): after it, only calls
    // that are safe in the child of a threaded process are made.
    std::vector<std::string> environment;
    for (char **entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto &unset : options.unsetEnv)
            replaced = replaced || unset == name;
        // Inherited entries named in setEnv are dropped here and added with their new values
        // below, so a name in both lists ends up set.
        for (const auto &[key, value] : options.setEnv)
            replaced = replaced || key == name;
        if (!replaced)
            environment.push_back(text);
    }
    for (const auto &[key, value] : options.setEnv)
        environment.push_back(key + "=" + value);
    // The pointers lead into the strings of environment and args, so both vectors must be complete
    // before they are taken; a later push_back could move the strings.
    std::vector<char *> envp, argv;
    for (auto &text : environment)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = options.argv;
    for (auto &text : args)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    const std::string output = options.outputPath.empty() ? std::string("/dev/null") : options.outputPath;
    const int outFd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int inFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int report[2] = {-1, -1}; // the child's errno when it cannot run its program
    if (outFd < 0 || inFd < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        m_error = std::string("cannot prepare the child: ") + std::strerror(errno);
        for (const int fd : {outFd, inFd, report[0], report[1]})
            if (fd >= 0)
                ::close(fd);
        return false;
    }
    const char *directory = options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();
    const int fd3 = options.passAsFd3;

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(inFd, 0);
        ::dup2(outFd, 1);
        ::dup2(outFd, 2);
        if (fd3 >= 0) {
            // dup2 of 3 onto itself would change nothing and leave close-on-exec as it was, so the
            // flag is cleared directly; a copy made by dup2 starts without it.
            if (fd3 == 3)
                ::fcntl(3, F_SETFD, 0);
            else
                ::dup2(fd3, 3);
        }
        // Ends with the benchmark, whatever ends that (Ctrl-C reaches the
        // whole process group anyway).
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have ended before prctl took effect, and then no signal would come; a
        // changed parent id shows that.
        if (::getppid() != parent)
            ::_exit(127);
        if (directory && ::chdir(directory) != 0) {
            const int error = errno;
            (void)!::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        ::execvpe(argv[0], argv.data(), envp.data());
        const int error = errno;
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(outFd);
    ::close(inFd);
    ::close(report[1]);
    if (pid < 0) {
        m_error = std::string("fork: ") + std::strerror(errno);
        ::close(report[0]);
        return false;
    }
    m_pid = pid;
    int childError = 0;
    ssize_t n;
    // The pipe is close-on-exec, so a successful exec closes the child's end and the read returns
    // 0, while a failed step delivers its errno. The parent's own write end has to be closed
    // before this, or the read would never see the end.
    while ((n = ::read(report[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == sizeof childError) {
        m_error = options.argv[0] + ": " + std::strerror(childError);
        wait(1000);
        return false;
    }
    return true;
}

void Child::reap(int status)
{
    m_ended = true;
    m_status = status;
}

bool Child::running()
{
    if (!started() || m_ended)
        return false;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid)
        reap(status);
    else if (r < 0 && errno == ECHILD)
        reap(0);
    return !m_ended;
}

// The state is checked before the deadline, so a timeout of 0 still looks once. An end is noticed
// within about 5 ms, the pause between checks.
bool Child::wait(int timeoutMs)
{
    const int64_t deadline = monotonicNs() + int64_t(timeoutMs) * 1000000;
    while (running()) {
        if (monotonicNs() >= deadline)
            return false;
        sleepForMs(5);
    }
    return true;
}

std::string Child::stop(int timeoutMs, int signal)
{
    if (running()) {
        ::kill(m_pid, signal);
        if (!wait(timeoutMs)) {
            m_killed = true;
            ::kill(m_pid, SIGKILL);
            wait(5000);
        }
    }
    return status();
}

std::string Child::status() const
{
    if (!started())
        return "not started";
    if (!m_ended)
        return "running";
    std::string text;
    if (WIFEXITED(m_status))
        text = "exit " + std::to_string(WEXITSTATUS(m_status));
    else if (WIFSIGNALED(m_status))
        text = "signal " + std::to_string(WTERMSIG(m_status));
    else
        text = "status " + std::to_string(m_status);
    return m_killed ? text + " (killed: it did not end in time)" : text;
}

// A command that overruns gets SIGKILL at once, with no chance to end by itself. Success needs a
// wait status of exactly 0, so a nonzero exit code and a signal both count as failure.
bool runCommand(const SpawnOptions &options, int timeoutMs, std::string *error)
{
    Child child;
    if (!child.start(options)) {
        if (error)
            *error = child.error();
        return false;
    }
    if (!child.wait(timeoutMs)) {
        child.stop(1000, SIGKILL);
        if (error)
            *error = options.argv[0] + " did not end within " + std::to_string(timeoutMs) + " ms";
        return false;
    }
    if (!child.exitedCleanly() && error)
        *error = options.argv[0] + " ended with " + child.status();
    return child.exitedCleanly();
}

} // namespace bench
