#pragma once

#include <sys/types.h>

#include <filesystem>

#include "Base/MainLoop.hpp"
#include "Platform/DaemonConnection.hpp"

namespace platform {

// The keep-awake daemon's Unix socket: a call is a line with its selector, a reply a line of
// bytes. The daemon must run as `daemonUser` (root) from the program installed at
// `daemonExecutable`; a peer that is not is disconnected before any call is sent.
class UnixDaemonConnector final : public DaemonConnector {
public:
    UnixDaemonConnector(base::MainLoop& loop, std::filesystem::path socketPath,
                        std::filesystem::path daemonExecutable, uid_t daemonUser = 0);

    std::shared_ptr<DaemonConnection> connect(std::function<void()> closed) override;

private:
    base::MainLoop& loop_;
    std::filesystem::path socketPath_;
    std::filesystem::path daemonExecutable_;
    uid_t daemonUser_;
};

}  // namespace platform
