// Who is at the other end of a local socket, on Linux: the credentials the
// kernel recorded when the connection was made (SO_PEERCRED, and the
// supplementary groups with SO_PEERGROUPS).
//
// The groups are the ones the connecting process held, taken with its user
// in the same step. Not the group database (getgrouplist): that says what
// a user would get at a new login, not what the process has (one that gave
// adm up, or was given it by newgrp, is told apart only here). Not
// /proc/PID/status: the process may have ended and its number gone to
// another by the time it is read, and the unit's ProtectProc=invisible
// hides other users' processes from the service anyway.
#include "platform/singleinstance_p.h"

#include <grp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

namespace platform::detail {

namespace {

std::optional<ucred> peerCredentials(qintptr descriptor)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (descriptor < 0 || ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0
        || size != sizeof peer)
        return std::nullopt;
    return peer;
}

// The peer's supplementary groups; nullopt when they cannot be read.
std::optional<std::vector<gid_t>> peerGroups(int descriptor)
{
    std::vector<gid_t> groups(32);
    for (;;) {
        socklen_t size = socklen_t(groups.size() * sizeof(gid_t));
        if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
            groups.resize(size / sizeof(gid_t));
            return groups;
        }
        // Too small: the size needed came back.
        if (errno != ERANGE || size <= groups.size() * sizeof(gid_t))
            return std::nullopt;
        groups.resize(size / sizeof(gid_t));
    }
}

// Group adm, looked up each time: the service may start before the group
// database can be read, and it changes rarely but may.
std::optional<gid_t> admGroup()
{
    group entry{};
    group *found = nullptr;
    std::vector<char> buffer(4096);
    while (::getgrnam_r("adm", &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < 1 << 20)
        buffer.resize(buffer.size() * 2);
    if (!found)
        return std::nullopt;
    return found->gr_gid;
}

} // namespace

bool peerIsSameUser(qintptr descriptor)
{
    const std::optional<ucred> peer = peerCredentials(descriptor);
    return peer && peer->uid == ::geteuid();
}

bool peerMayAskService(qintptr descriptor)
{
    const std::optional<ucred> peer = peerCredentials(descriptor);
    if (!peer)
        return false;
    if (peer->uid == 0)
        return true;
    const std::optional<gid_t> adm = admGroup();
    if (!adm)
        return false;
    if (peer->gid == *adm)
        return true;
    const std::optional<std::vector<gid_t>> groups = peerGroups(int(descriptor));
    return groups && std::find(groups->begin(), groups->end(), *adm) != groups->end();
}

} // namespace platform::detail
