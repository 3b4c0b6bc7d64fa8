#pragma once

#include <sys/types.h>

#include <filesystem>
#include <system_error>

#include "Base/MainLoop.hpp"
#include "Platform/DaemonConnection.hpp"

namespace platform {

// The keep-awake daemon's Unix socket: a call is a line with its selector, a reply a line of
// bytes. The daemon is trusted the way clients of system daemons trust them, by what a normal
// account can check: the socket lies in a folder that only `daemonUser` (root) may change, on a
// path whose folders nobody else may rearrange, the socket file is that account's, and the
// kernel says the listening peer runs as that account. Which process that is does not matter
// (with socket activation it is systemd), nor could a normal account read a root process's
// executable. A socket or peer that fails a check is disconnected before any call is sent.
class UnixDaemonConnector final : public DaemonConnector {
public:
    UnixDaemonConnector(base::MainLoop& loop, std::filesystem::path socketPath, uid_t daemonUser = 0);

    std::shared_ptr<DaemonConnection> connect(std::function<void()> closed) override;

    // Why the socket at `socketPath` is not to be trusted as `daemonUser`'s, or to be connected
    // to at all; no error when the file checks pass (the peer is checked once connected).
    static std::error_code checkSocketPath(const std::filesystem::path& socketPath, uid_t daemonUser);

private:
    base::MainLoop& loop_;
    std::filesystem::path socketPath_;
    uid_t daemonUser_;
};

}  // namespace platform
