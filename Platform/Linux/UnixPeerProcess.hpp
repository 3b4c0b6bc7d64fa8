#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <vector>

namespace platform {

// The process at the other end of a connected Unix socket, as the kernel recorded it when the
// connection was made: its credentials then, not whatever the process has become since.
struct UnixPeerProcess {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    // Supplementary groups at connect time (the primary group is `gid`).
    std::vector<gid_t> groups;

    bool isMemberOf(gid_t group) const;
};

std::optional<UnixPeerProcess> unixPeerProcess(int socket);

// Whether the process runs the program installed at `expected`: the running image and the file
// there are the same file (device and inode), so links and aliases of the path count, while a
// copy elsewhere or a program since replaced on disk does not. False when either cannot be
// examined.
bool runsExecutable(pid_t pid, const std::filesystem::path& expected);

}  // namespace platform
