// The five channels and what tells them apart in behaviour: port, caption
// label, serial speed, when the list starts to follow new lines, the serial
// form of a text, and whether texts are logged. The bottom of the module
// stack: every module that serves a channel takes its row from here. How a
// channel looks on screen is the window's business (app/channellook.h).
#pragma once

#include <QtGlobal>

#include <array>

namespace velbrin {

inline constexpr int ChannelCount = 5;

// Largest datagram taken; a longer one is dropped whole, never cut down.
inline constexpr qsizetype MaxDatagramSize = 1024;

// The serial port chosen for each channel, as the selectors hold it and the
// settings file stores it: 0 for "NONE", k for COMk, -1 when no entry is
// chosen (treated like 0). Other values come only from a hand-edited
// settings file and are used as they stand.
using PortAssignments = std::array<qint32, ChannelCount>;

// How a text goes out on the serial line.
enum class SerialForm {
    TextAndCr, // the text and a CR, written as one block
    BytesOneByOne, // each byte of the text as a write of its own, nothing added
};

struct Channel
{
    quint16 udpPort = 0;
    const char *label = ""; // the panel caption is the label followed by the port
    qint32 baudRate = 9600; // always no parity, 8 data bits, 1 stop bit
    int scrollThreshold = 8; // lines a list holds before it follows new ones
    SerialForm serialForm = SerialForm::TextAndCr;
    bool logged = false; // texts also go to the data log
};

// clang-format off
inline constexpr std::array<Channel, ChannelCount> ChannelTable = {{
    {.udpPort = 29001, .label = "Orvo >WinSock ", .baudRate = 2400, .scrollThreshold = 8},
    {.udpPort = 29104, .label = "Commentator >WinSock ", .baudRate = 9600, .scrollThreshold = 8},
    {.udpPort = 29103, .label = "Data Logging 9600,n,8,1 >WinSock ", .baudRate = 9600, .scrollThreshold = 15,
     .logged = true},
    {.udpPort = 29105, .label = "Daktronics >WinSock ", .baudRate = 9600, .scrollThreshold = 8},
    {.udpPort = 29099, .label = "Seiko >WinSock ", .baudRate = 9600, .scrollThreshold = 8,
     .serialForm = SerialForm::BytesOneByOne},
}};
// clang-format on

// The channel that keeps the data log; every message about the log goes to
// its list.
inline constexpr int DatalogChannel = 2;

// The UDP ports the program listens on, in channel order.
constexpr std::array<quint16, ChannelCount> productionPorts()
{
    std::array<quint16, ChannelCount> ports{};
    for (int c = 0; c < ChannelCount; ++c)
        ports[c] = ChannelTable[c].udpPort;
    return ports;
}

constexpr std::array<qint32, ChannelCount> productionBaudRates()
{
    std::array<qint32, ChannelCount> rates{};
    for (int c = 0; c < ChannelCount; ++c)
        rates[c] = ChannelTable[c].baudRate;
    return rates;
}

} // namespace velbrin
