#pragma once

#include "Orvantis/Core/RemoteControllerEraser.hpp"

namespace orvanta {

// The TV-remote host service as the application drives it.
class AppleTVRemoteServing : public RemoteControllerEraser {
public:
    virtual void start() = 0;
    virtual void stop() = 0;
    // Re-decides whether the remote host may run; `force` restarts a running one.
    virtual void reconcile(bool force) = 0;
    // While asleep the remote host stays down.
    virtual void setSleeping(bool sleeping) = 0;
};

// Where the remote cannot be driven (no command or pointer controller of ours): nothing runs,
// nothing is advertised.
class UnavailableAppleTVRemoteService final : public AppleTVRemoteServing {
public:
    void start() override {}
    void stop() override {}
    void reconcile(bool) override {}
    void setSleeping(bool sleeping) override { sleeping_ = sleeping; }
    bool sleeping() const { return sleeping_; }
    base::Awaitable<bool> clearAllControllers() override { co_return true; }

private:
    bool sleeping_ = false;
};

}  // namespace orvanta
