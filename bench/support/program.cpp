// The program under test and its X server.
#include "program.h"

#include "clock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {

// Sets up and runs the program in a folder of its own, and starts the X server it may draw on.
// assign() makes the COM links and records the numbers that start() writes to the settings file
// before launching the child, so assignments must come first. Output goes to a file in the same
// folder, which outputTail() reads back. Xvfb::start() succeeds only once the server has reported
// its display, whose name can then be passed to Program::start().
Program::Program(std::string executable, const std::string &parent)
    : m_executable(std::move(executable)), m_dir("velbrin-run", parent)
{}

Program::~Program()
{
    // This body runs before m_dir is destroyed, so the program is stopped before its folder is
    // removed.
    if (m_child.running())
        stop();
}

// symlink fails on an existing name, so an earlier link is removed first and a channel can be
// assigned again. channel must be 0 to 4, as it indexes m_com.
bool Program::assign(int channel, const std::string &device)
{
    const std::string link = m_dir.file("COM" + std::to_string(channel + 1));
    ::unlink(link.c_str());
    if (::symlink(device.c_str(), link.c_str()) != 0) {
        m_error = "cannot link " + link + ": " + std::strerror(errno);
        return false;
    }
    m_com[size_t(channel)] = channel + 1;
    return true;
}

bool Program::start(const std::string &display, const std::vector<std::string> &arguments)
{
    std::string settings;
    // One line per channel, 0 where none was assigned: with channels 0 and 2 assigned, the lines
    // are 1, 0, 3, 0, 0.
    for (const int com : m_com)
        settings += std::to_string(com) + "\r\n";
    if (!writeFile(m_dir.file("velbrink7.dat"), settings)) {
        m_error = "cannot write velbrink7.dat";
        return false;
    }
    // A runtime folder of its own keeps Qt from warning about a missing one.
    const std::string runtime = m_dir.file(".runtime");
    ::mkdir(runtime.c_str(), 0700);
    SpawnOptions options;
    options.argv = {m_executable};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.workingDirectory = m_dir.path();
    options.outputPath = m_dir.file(".output");
    options.setEnv = {{"XDG_RUNTIME_DIR", runtime}};
    if (display.empty()) {
        options.setEnv.push_back({"QT_QPA_PLATFORM", "offscreen"});
        options.unsetEnv = {"DISPLAY"};
    } else {
        options.setEnv.push_back({"QT_QPA_PLATFORM", "xcb"});
        options.setEnv.push_back({"DISPLAY", display});
    }
    options.setEnv.insert(options.setEnv.end(), m_env.begin(), m_env.end());
    if (!m_child.start(options)) {
        m_error = m_child.error();
        return false;
    }
    return true;
}

std::string Program::stop()
{
    return m_child.stop(15000);
}

std::string Program::outputTail(size_t lines) const
{
    std::string text = readWholeFile(m_dir.file(".output"));
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    // Where the tail begins: after the newline before its first line, or at
    // the start when there are no more lines than that.
    size_t begin = text.size();
    // Each pass steps back over one newline. For the lines a, b and c with lines = 2, begin goes
    // 5, 3, 1, and the text from 2 on becomes b|c.
    for (size_t n = 0; n < lines && begin > 0; ++n) {
        const size_t newline = text.rfind('\n', begin - 1);
        begin = newline == std::string::npos ? 0 : newline;
    }
    std::string tail = text.substr(begin == 0 ? 0 : begin + 1);
    for (char &c : tail)
        c = c == '\n' ? '|' : c;
    return tail.empty() ? "(no output)" : tail;
}

bool Xvfb::start(const std::string &logPath, int width, int height)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        m_error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    SpawnOptions options;
    // -displayfd: it takes the first free display number and writes it to
    // descriptor 3 once it accepts connections.
    options.argv = {"Xvfb",      "-displayfd", "3",
                    "-screen",   "0",          std::to_string(width) + "x" + std::to_string(height) + "x24",
                    "-nolisten", "tcp",        "-noreset"};
    options.outputPath = logPath;
    options.passAsFd3 = pipeFds[1];
    const bool started = m_child.start(options);
    ::close(pipeFds[1]);
    if (!started) {
        m_error = m_child.error();
        ::close(pipeFds[0]);
        return false;
    }
    std::string number;
    const int64_t deadline = monotonicNs() + 10000000000LL;
    // The number may arrive in pieces, so reading goes on until the newline. poll waits at most
    // 100 ms at a time, which keeps the 10 s deadline in view. As our copy of the write end is
    // closed, an Xvfb that exits makes read return 0 and ends the loop early.
    while (number.find('\n') == std::string::npos && monotonicNs() < deadline) {
        pollfd p{pipeFds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[32];
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        number.append(buffer, size_t(n));
    }
    ::close(pipeFds[0]);
    if (number.find('\n') == std::string::npos) {
        m_error = "Xvfb did not report its display: " + readWholeFile(logPath);
        m_child.stop(2000);
        return false;
    }
    m_display = ":" + number.substr(0, number.find('\n'));
    return true;
}

} // namespace bench
