// The serial port chosen for each of the five channels, as the selectors hold
// it and the settings file stores it.
#pragma once

#include <QtGlobal>

#include <array>

// Per channel: 0 for "NONE", k for COMk, -1 when no entry is chosen (treated
// like 0). Values beyond that come only from a hand-edited settings file and
// are used as they stand.
using PortAssignments = std::array<qint32, 5>;
