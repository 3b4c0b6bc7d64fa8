/*
 * Hands each service to a new AvahiBonjourRegistration that the caller owns, and answers the host
 * name from the computer name object it holds.
 */
#include "Platform/Linux/AvahiBonjourPublisher.hpp"

#include "Platform/Linux/AvahiBonjourRegistration.hpp"
#include "Platform/Linux/MachineInfoComputerName.hpp"

namespace platform {

// A null argument is replaced here, so localizedHostName can dereference computerName_ without a
// check.
AvahiBonjourPublisher::AvahiBonjourPublisher(std::shared_ptr<const ComputerName> computerName)
    : computerName_(computerName ? std::move(computerName) : std::make_shared<MachineInfoComputerName>()) {}

std::unique_ptr<BonjourRegistration> AvahiBonjourPublisher::publish(const BonjourService& service,
                                                                    ChangeHandler handler) {
    return std::make_unique<AvahiBonjourRegistration>(service, std::move(handler));
}

std::optional<std::string> AvahiBonjourPublisher::localizedHostName() const {
    return computerName_->localizedName();
}

}  // namespace platform
