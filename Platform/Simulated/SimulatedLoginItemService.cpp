/*
 * Counts each request before deciding it; a scripted refusal is returned as the error and leaves
 * the status alone, and it stays in force for later calls.
 */
#include "Platform/Simulated/SimulatedLoginItemService.hpp"

namespace platform {

std::expected<void, std::string> SimulatedLoginItemService::registerItem() {
    ++registrations_;
    if (registrationRefusal_) return std::unexpected(*registrationRefusal_);
    status_ = statusAfterRegistration_;
    return {};
}

std::expected<void, std::string> SimulatedLoginItemService::unregisterItem() {
    ++unregistrations_;
    if (unregistrationRefusal_) return std::unexpected(*unregistrationRefusal_);
    status_ = LoginItemStatus::notRegistered;
    return {};
}

}  // namespace platform
