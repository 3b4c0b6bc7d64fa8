#pragma once

#include <functional>

#include "Orvantis/AppleTV/RemoteButton.hpp"

namespace orvanta {

// Carries out the TV remote's system buttons (volume, mute, home, power, sleep, wake).
class AppleTVSystemActing {
public:
    virtual ~AppleTVSystemActing() = default;
    virtual void perform(RemoteButton button, std::function<bool()> isAuthorized) = 0;
    // Drops every pending display request and desktop task; the remote's runtime stopped.
    virtual void cancelAll() {}
};

// Until the TV remote is built, its system buttons do nothing.
class UnavailableAppleTVSystemActions final : public AppleTVSystemActing {
public:
    void perform(RemoteButton, std::function<bool()>) override {}
};

}  // namespace orvanta
