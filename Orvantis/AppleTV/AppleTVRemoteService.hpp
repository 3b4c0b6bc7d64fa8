#pragma once

#include "Orvantis/AppleTV/AppleTVRemoteServing.hpp"

namespace orvanta {

// The TV-remote host. Not built yet: the host never runs, so nothing is advertised and no
// remote is ever paired.
class AppleTVRemoteService final : public AppleTVRemoteServing {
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
