// Other processes: start one (fork and exec, with its own working directory,
// environment changes and output file), watch it, and end it by its id.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace bench {

struct SpawnOptions
{
    std::vector<std::string> argv; // argv[0] is looked up in PATH
    std::string workingDirectory;  // empty: this process's
    std::vector<std::pair<std::string, std::string>> setEnv;
    std::vector<std::string> unsetEnv;
    std::string outputPath; // stdout and stderr go here; empty: /dev/null
    int passAsFd3 = -1;     // this descriptor becomes the child's descriptor 3
};

// A started process. Ending it is explicit (stop()); a Child that still runs
// when destroyed is stopped then, so that no run leaves one behind.
class Child
{
public:
    Child() = default;
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    Child(Child &&other) noexcept { *this = std::move(other); }
    Child &operator=(Child &&other) noexcept;

    // Starts the process; false (and error() says why) when it cannot be
    // started or its program cannot be run.
    [[nodiscard]] bool start(const SpawnOptions &options);
    pid_t pid() const { return m_pid; }
    bool started() const { return m_pid > 0; }
    // Whether it still runs (it is reaped as soon as it is seen to have ended).
    bool running();
    // Waits up to timeoutMs for it to end by itself; true when it has.
    bool wait(int timeoutMs);
    // Sends `signal`, waits up to timeoutMs, then kills it. Returns how it
    // ended, as status() says.
    std::string stop(int timeoutMs = 10000, int signal = 15);
    // "exit 0", "signal 9", "running" or "not started".
    std::string status() const;
    bool exitedCleanly() const { return m_ended && m_status == 0; }
    const std::string &error() const { return m_error; }

private:
    void reap(int status);

    pid_t m_pid = -1;
    bool m_ended = false;
    bool m_killed = false;
    int m_status = 0; // as waitpid gives it
    std::string m_error;
};

// Runs a command to its end (at most timeoutMs), its output in outputPath;
// true when it ended with status 0.
bool runCommand(const SpawnOptions &options, int timeoutMs, std::string *error = nullptr);

} // namespace bench
