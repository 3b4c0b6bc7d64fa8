#pragma once

#include "Orvantis/AppleTV/RemoteControllerEraser.hpp"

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

}  // namespace orvanta
