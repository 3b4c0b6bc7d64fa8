/*
 * Reads a connected Unix socket's peer from the kernel and compares running programs with
 * installed ones. unixPeerProcess joins two socket queries, credentials and supplementary groups,
 * into one snapshot that isMemberOf searches without asking again; runsExecutable looks in /proc
 * at the time of the call.
 */
#include "Platform/Linux/UnixPeerProcess.hpp"

#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace platform {
namespace {

// The peer's supplementary groups; empty when the kernel cannot say (before Linux 4.13).
std::vector<gid_t> peerGroups(int socket) {
    std::vector<gid_t> groups(16);
    for (int attempt = 0; attempt < 4; ++attempt) {
        socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(socket, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
            groups.resize(length / sizeof(gid_t));
            return groups;
        }
        // ERANGE tells how much room the list needs.
        if (errno != ERANGE) break;
        // A peer in 40 groups answers the first 64-byte buffer with 160, so the next try has room
        // for 41 entries and is then cut to 40.
        groups.resize(length / sizeof(gid_t) + 1);
    }
    return {};
}

}  // namespace

bool UnixPeerProcess::isMemberOf(gid_t group) const {
    return gid == group || std::ranges::find(groups, group) != groups.end();
}

std::optional<UnixPeerProcess> unixPeerProcess(int socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The kernel reports process id 0 for a peer that this PID namespace cannot see.
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid <= 0) {
        return std::nullopt;
    }
    return UnixPeerProcess{credentials.pid, credentials.uid, credentials.gid, peerGroups(socket)};
}

bool runsExecutable(pid_t pid, const std::filesystem::path& expected) {
    if (pid <= 0 || expected.empty()) return false;
    struct stat running {};
    struct stat installed {};
    const std::string image = "/proc/" + std::to_string(pid) + "/exe";
    // stat follows the exe link to the running file itself.
    if (::stat(image.c_str(), &running) != 0 || ::stat(expected.c_str(), &installed) != 0) return false;
    return S_ISREG(installed.st_mode) && running.st_dev == installed.st_dev &&
           running.st_ino == installed.st_ino;
}

}  // namespace platform
