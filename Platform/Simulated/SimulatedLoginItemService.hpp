#pragma once

#include <optional>
#include <string>

#include "Platform/LoginItemService.hpp"

namespace platform {

// In memory, scriptable: every status the system can report, refusals, and a registration the
// system accepts without changing its answer.
class SimulatedLoginItemService final : public LoginItemService {
public:
    explicit SimulatedLoginItemService(LoginItemStatus initial = LoginItemStatus::notRegistered)
        : status_(initial) {}

    LoginItemStatus status() const override { return status_; }
    std::expected<void, std::string> registerItem() override;
    std::expected<void, std::string> unregisterItem() override;
    void openLoginItemsSettings() override { ++settingsOpened_; }

    void setStatus(LoginItemStatus status) { status_ = status; }
    // The status a successful registration leaves behind (enabled unless told otherwise).
    void setStatusAfterRegistration(LoginItemStatus status) { statusAfterRegistration_ = status; }
    void refuseRegistration(std::string message) { registrationRefusal_ = std::move(message); }
    void refuseUnregistration(std::string message) { unregistrationRefusal_ = std::move(message); }

    int registrations() const { return registrations_; }
    int unregistrations() const { return unregistrations_; }
    int settingsOpened() const { return settingsOpened_; }

private:
    LoginItemStatus status_;
    LoginItemStatus statusAfterRegistration_ = LoginItemStatus::enabled;
    std::optional<std::string> registrationRefusal_;
    std::optional<std::string> unregistrationRefusal_;
    int registrations_ = 0;
    int unregistrations_ = 0;
    int settingsOpened_ = 0;
};

}  // namespace platform
