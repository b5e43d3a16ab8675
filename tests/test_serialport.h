// What the serial port's tests share: a port opened on a pseudo-terminal,
// and blocks of output that show where they went.
#pragma once

#include "platform/serialport.h"
#include "testsupport.h"

#include <QByteArray>
#include <QTemporaryDir>

// A pseudo-terminal reached as COM3 in a temporary working directory, and a
// port set to COM3 there, not yet opened.
struct Com3Port
{
    QTemporaryDir dir;
    testsupport::Pty pty;
    bool linked = dir.isValid() && pty.isValid() && pty.linkAs(dir.path(), 3);
    platform::SerialPort port{dir.path()};

    Com3Port() { port.setComNumber(3); }
};

// The same, with the port opened on the pseudo-terminal.
struct OpenedCom3 : Com3Port
{
    bool opened = linked && openAs3(port);

    static bool openAs3(platform::SerialPort &serial)
    {
        serial.setComNumber(3);
        return velbrin::portOpenedNow(serial.open());
    }
};


// A block of 100 bytes that names its number, so that a partial or
// misplaced block shows in what the device receives.
inline QByteArray numberedBlock(int number)
{
    return QByteArray::number(number).rightJustified(99, '0') + '\n';
}

// Fills a device that does not read until the port refuses a block.
// Returns what the port took.
inline QByteArray fillUntilRefused(platform::SerialPort &port)
{
    QByteArray taken;
    for (int i = 0; i < 100000; ++i) {
        const QByteArray block = numberedBlock(i);
        if (!port.write(block))
            return taken;
        taken += block;
    }
    return taken;
}

