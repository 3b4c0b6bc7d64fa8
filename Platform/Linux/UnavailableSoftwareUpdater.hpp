#pragma once

#include "Platform/SoftwareUpdater.hpp"

namespace platform {

// Desktops here update the application through their package manager, so there is no updater
// of our own to start: every start reports that none is available.
class UnavailableSoftwareUpdater final : public SoftwareUpdater {
public:
    bool startUpdater(std::function<std::string()>) override { return false; }
    void checkForUpdates() override {}
};

}  // namespace platform
