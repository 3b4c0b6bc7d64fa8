#pragma once

#include <functional>
#include <string>

namespace platform {

// The application-update framework: an updater that checks a feed in the background once
// started, and a check the user asks for.
class SoftwareUpdater {
public:
    virtual ~SoftwareUpdater() = default;

    // Creates and starts the updater, which asks `feedURL` for the feed's address whenever it
    // checks. False when no updater can be made; nothing is started then.
    virtual bool startUpdater(std::function<std::string()> feedURL) = 0;
    // A check the user asked for; only after a successful start.
    virtual void checkForUpdates() = 0;
};

}  // namespace platform
