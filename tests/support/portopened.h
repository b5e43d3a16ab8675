// What opening a serial port came to, in words that a failed comparison
// shows: "opened", "already open", or the kind of failure.
#pragma once

#include "common/portopened.h"

#include <QString>

namespace testsupport {

inline QString openingOf(const velbrin::Result<velbrin::PortOpened> &opening)
{
    if (opening.ok())
        return opening.value() == velbrin::PortOpened::Opened ? QStringLiteral("opened")
                                                              : QStringLiteral("already open");
    switch (opening.kind()) {
    case velbrin::ErrorKind::NotFound:
        return QStringLiteral("not found");
    case velbrin::ErrorKind::InUse:
        return QStringLiteral("in use");
    case velbrin::ErrorKind::Unusable:
        return QStringLiteral("unusable");
    case velbrin::ErrorKind::NoAnswer:
        return QStringLiteral("no answer");
    case velbrin::ErrorKind::Refused:
        return QStringLiteral("refused");
    case velbrin::ErrorKind::Failed:
        break;
    }
    return QStringLiteral("failed");
}

} // namespace testsupport
