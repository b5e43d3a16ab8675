// A pseudo-terminal standing in for a serial device: the program under test
// (or a relay) opens the slave side through its path, the benchmark reads
// the master side.
#pragma once

#include <string>

namespace bench {

class Pty
{
public:
    Pty();
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool valid() const { return m_master >= 0; }
    int masterFd() const { return m_master; }
    const std::string &slavePath() const { return m_slavePath; }
    // The side the program writes to, held open here (for tcflow).
    int slaveFd() const { return m_slave; }

private:
    int m_master = -1;
    // Held open so that the device and its raw settings outlive the
    // program's opens and closes.
    int m_slave = -1;
    std::string m_slavePath;
};

} // namespace bench
