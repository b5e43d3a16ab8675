// The command line's two senders, which run without a window or an event
// loop and end with an exit status: --send, one text to a channel's port,
// and --replay, a capture file played back to the channels' ports with its
// timing. Both go through the network like any sender, so a running copy
// shows, relays and counts what they send.
#pragma once

#include "sender/requests.h"

#include <cstdio>

namespace sender {

// Exit status when the file, the host or a send fails.
inline constexpr int ExitFailed = 1;

// Where the sender reports: the result on `out`, a failure's one line on
// `err`; a progress line on `err` as it goes, when `progress` (a terminal).
struct Console
{
    std::FILE *out = stdout;
    std::FILE *err = stderr;
    bool progress = false;
};

int sendText(const SendRequest &request, const Console &console);
int replay(const ReplayRequest &request, const Console &console);

} // namespace sender
