#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Base/MainLoop.hpp"
#include "Platform/DaemonServiceRegistration.hpp"

namespace platform {

// The daemon's registration as a systemd socket unit: registered means the unit is enabled (its
// link in sockets.target.wants exists), which makes systemd start the daemon on demand.
// Registering enables and starts the socket over the system bus; when systemd refuses for want
// of authorization the registration reads requiresApproval until an administrator enables the
// unit. The bus calls run on a thread of their own, never on the main loop; the registration must
// not outlive its loop, while a bus call may outlive the registration (a quit mid-call): its
// outcome is then dropped, and the loop is never touched again from that thread.
class SystemdDaemonRegistration final : public DaemonServiceRegistration {
public:
    static constexpr std::string_view defaultUnit = "orvanta-sentrel.socket";

    // `systemRoot` is "/" except in tests; `busAddress` empty means the system bus.
    SystemdDaemonRegistration(base::MainLoop& loop, std::string unit = std::string(defaultUnit),
                              std::filesystem::path systemRoot = "/", std::string busAddress = {});
    ~SystemdDaemonRegistration() override;
    SystemdDaemonRegistration(const SystemdDaemonRegistration&) = delete;
    SystemdDaemonRegistration& operator=(const SystemdDaemonRegistration&) = delete;

    DaemonRegistrationStatus status() override;
    base::Awaitable<Result> registerDaemon() override;
    base::Awaitable<Result> unregisterDaemon() override;

    // How a bus thread reaches the loop: through this, and only while the registration lives.
    struct LoopRelay {
        std::mutex mutex;
        base::MainLoop* loop = nullptr;
    };

private:
    base::Awaitable<Result> callSystemd(bool enable);

    base::MainLoop& loop_;
    std::shared_ptr<LoopRelay> relay_;
    // The coroutines waiting for a bus thread, each resumed once its thread is done; touched on
    // the loop only.
    std::vector<std::shared_ptr<std::move_only_function<void()>>> waiting_;
    std::string unit_;
    std::filesystem::path systemRoot_;
    std::string busAddress_;
    bool awaitingApproval_ = false;
};

}  // namespace platform
