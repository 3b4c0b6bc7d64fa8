#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Base/ControlTimeSource.hpp"
#include "Base/OneShotSignal.hpp"
#include "Base/Uuid.hpp"
#include "Orvantis/KeepAwake/KeepAwakeServiceAccess.hpp"
#include "Platform/DaemonConnection.hpp"

namespace orvanta {

// The application's side of the closed-lid daemon: its registration, and the four lease calls,
// each a request of its own with its own time-out. Before it asks for a lease it makes sure the
// daemon that answers is this application's build; an idle daemon of another build is replaced
// once by unregistering and registering it again. Confined to the main loop.
class NativeKeepAwakeService final : public KeepAwakeServiceAccess {
public:
    static constexpr double requestTimeout = 10.0;
    static constexpr std::size_t maximumReplySize = 4095;

    // `applicationBuild` is this program's build number (absent: no build check);
    // `isInstalledRelease` says whether this is the installed program the daemon serves, and
    // `programReplaced` whether that program's file has been replaced since this process started
    // it (none: never).
    NativeKeepAwakeService(base::ControlTimeSource& clock,
                           std::shared_ptr<platform::DaemonServiceRegistration> registration,
                           std::shared_ptr<platform::DaemonConnector> connector,
                           std::optional<std::string> applicationBuild,
                           std::function<bool()> isInstalledRelease,
                           std::function<bool()> programReplaced = {});
    ~NativeKeepAwakeService() override;

    platform::DaemonRegistrationStatus registrationStatus() override { return registration_->status(); }
    base::Awaitable<KeepAwakeServiceResult<>> registerDaemon() override;
    base::Awaitable<KeepAwakeServiceResult<>> unregisterDaemon() override;
    base::Awaitable<KeepAwakeServiceResult<sentrel::KeepAwakeReply>> perform(
        KeepAwakeDaemonOperation operation) override;
    void invalidateConnection() override;

    bool hasConnection() const { return connection_ != nullptr; }
    std::size_t pendingRequests() const { return pending_.size(); }

private:
    using ReplyResult = KeepAwakeServiceResult<sentrel::KeepAwakeReply>;
    struct Request {
        base::OneShotSignal done;
        std::optional<ReplyResult> result;
        base::Task timeout;
    };

    std::shared_ptr<platform::DaemonConnection> makeConnection();
    // Drops the connection, failing every waiting request with `problem` as the reason.
    void dropConnection(KeepAwakeDaemonProblem problem);
    KeepAwakeDaemonProblem problemOf(const std::error_code& error) const;
    base::Awaitable<ReplyResult> request(KeepAwakeDaemonOperation operation);
    void decodeReply(const base::Uuid& id, platform::DaemonConnection::Reply reply);
    static void complete(Request& request, ReplyResult result);
    base::Awaitable<ReplyResult> sendChecked(KeepAwakeDaemonOperation operation);
    base::Awaitable<ReplyResult> replaceHelper(const sentrel::KeepAwakeReply& status);
    base::Awaitable<KeepAwakeServiceResult<>> registerWithRetry();
    KeepAwakeServiceResult<> checkInstallLocation() const;
    bool isRegisteredOrAwaitingApproval();

    base::ControlTimeSource& clock_;
    std::shared_ptr<platform::DaemonServiceRegistration> registration_;
    std::shared_ptr<platform::DaemonConnector> connector_;
    std::optional<std::string> applicationBuild_;
    std::function<bool()> isInstalledRelease_;
    std::function<bool()> programReplaced_;
    std::shared_ptr<platform::DaemonConnection> connection_;
    base::Uuid connectionID_ = base::Uuid::random();
    bool attemptedHelperUpdate_ = false;
    std::map<base::Uuid, std::shared_ptr<Request>> pending_;
    // Deferred work holds this weakly and does nothing once the service is gone.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace orvanta
