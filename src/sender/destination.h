// Where the command line's datagrams go: the host named with --to, as an
// IPv4 address (the channels listen on IPv4 only).
#pragma once

#include "common/result.h"

#include <QString>

namespace sender {

// A dotted address as it stands, or a host name looked up now.
velbrin::Result<quint32> resolveIpv4(const QString &host);

QString addressText(quint32 address);

} // namespace sender
