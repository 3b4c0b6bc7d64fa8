#pragma once

#include <filesystem>
#include <string>

#include "Base/MainLoop.hpp"
#include "Platform/DaemonServiceRegistration.hpp"

namespace platform {

// The daemon's registration as a systemd socket unit: registered means the unit is enabled (its
// link in sockets.target.wants exists), which makes systemd start the daemon on demand.
// Registering enables and starts the socket over the system bus; when systemd refuses for want
// of authorization the registration reads requiresApproval until an administrator enables the
// unit. The bus calls run on a thread of their own, never on the main loop.
class SystemdDaemonRegistration final : public DaemonServiceRegistration {
public:
    static constexpr std::string_view defaultUnit = "orvanta-sentrel.socket";

    // `systemRoot` is "/" except in tests; `busAddress` empty means the system bus.
    SystemdDaemonRegistration(base::MainLoop& loop, std::string unit = std::string(defaultUnit),
                              std::filesystem::path systemRoot = "/", std::string busAddress = {});

    DaemonRegistrationStatus status() override;
    base::Awaitable<Result> registerDaemon() override;
    base::Awaitable<Result> unregisterDaemon() override;

private:
    base::Awaitable<Result> callSystemd(bool enable);

    base::MainLoop& loop_;
    std::string unit_;
    std::filesystem::path systemRoot_;
    std::string busAddress_;
    bool awaitingApproval_ = false;
};

}  // namespace platform
