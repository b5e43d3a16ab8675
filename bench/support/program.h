// The built program as a user runs it: its own working directory with the
// COMN links and velbrink7.dat, started as a separate process on the
// offscreen platform or on an X display, watched through /proc, ended with
// SIGTERM. Also the X server (Xvfb) that a display run needs.
#pragma once

#include "files.h"
#include "proc.h"
#include "process.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

inline constexpr int ChannelCount = 5;
// The fixed UDP ports of channels 0 to 4.
inline constexpr std::array<uint16_t, ChannelCount> ChannelPorts{29001, 29104, 29103, 29105, 29099};
inline constexpr int DatalogChannel = 2;
inline constexpr int BytewiseChannel = 4; // no CR added on the serial line

class Program
{
public:
    // A fresh working directory under `parent` (empty: the system's
    // temporary folder), removed afterwards unless keep() is called.
    Program(std::string executable, const std::string &parent);
    ~Program();

    bool valid() const { return m_dir.valid(); }
    const TempDir &dir() const { return m_dir; }
    void keep() { m_dir.keep(); }

    // Before start(): channel c relays to `device` as COM<c+1>.
    [[nodiscard]] bool assign(int channel, const std::string &device);
    // Before start(): an environment variable for the program.
    void setEnv(std::string name, std::string value) { m_env.emplace_back(std::move(name), std::move(value)); }
    // Starts it on `display` (an X display such as ":3"; empty: the
    // offscreen platform), with `arguments` after the program's name. The
    // run watches its start-up.
    [[nodiscard]] bool start(const std::string &display = {}, const std::vector<std::string> &arguments = {});
    pid_t pid() const { return m_child.pid(); }
    bool running() { return m_child.running(); }
    double cpuSeconds() const { return processCpuSeconds(m_child.pid()); }
    Memory memory() const { return processMemory(m_child.pid()); }
    // SIGTERM, then how it ended ("exit 0" when all went well).
    std::string stop();
    const std::string &error() const { return m_error; }
    // The last lines it wrote to stdout and stderr.
    std::string outputTail(size_t lines = 5) const;

private:
    std::string m_executable;
    TempDir m_dir;
    std::array<int, ChannelCount> m_com{};
    std::vector<std::pair<std::string, std::string>> m_env;
    Child m_child;
    std::string m_error;
};

// An X server of our own, on a display number it picks itself.
class Xvfb
{
public:
    Xvfb() = default;
    ~Xvfb() { stop(); }
    [[nodiscard]] bool start(const std::string &logPath, int width = 1280, int height = 1024);
    const std::string &display() const { return m_display; }
    pid_t pid() const { return m_child.pid(); }
    double cpuSeconds() const { return processCpuSeconds(m_child.pid()); }
    std::string stop() { return m_child.started() ? m_child.stop(5000) : std::string(); }
    const std::string &error() const { return m_error; }

private:
    Child m_child;
    std::string m_display;
    std::string m_error;
};

} // namespace bench
