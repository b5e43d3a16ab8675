// The relay as the system runs it, with nobody logged in (`velbrin
// --service`: started by systemd on Linux, by the service control manager
// on Windows), as seen by the other copies of the program: where it answers
// `velbrin --status --service`, who may ask it, and whether it runs.
#pragma once

#include <QString>

namespace platform {

// Where the service answers, unless told otherwise (--service-socket): on
// Linux the socket in the folder systemd makes for the unit,
// /run/velbrin/velbrin.socket; on Windows its named pipe.
QString serviceAddress();

// Who the service answers, in words for a refusal and the help: on Linux
// root and the members of group adm (Debian's group for reading the
// system's logs); on Windows those the pipe's access list lets in.
QString whoMayAskService();

// Whether the service listens at address now. Never waits: a window whose
// UDP ports turn out taken asks this, to say who has them.
bool serviceListensAt(const QString &address);

} // namespace platform
