#pragma once

#include <memory>

#include "Platform/BonjourPublisher.hpp"
#include "Platform/ComputerName.hpp"

namespace platform {

// Publishes services through the system's Avahi daemon. Without a reachable daemon (or system
// bus), each registration reports a failure instead of advertising; nothing else depends on it.
class AvahiBonjourPublisher final : public BonjourPublisher {
public:
    // None: the machine's own name (machine-info, else the host name).
    explicit AvahiBonjourPublisher(std::shared_ptr<const ComputerName> computerName = nullptr);

    std::unique_ptr<BonjourRegistration> publish(const BonjourService& service,
                                                 ChangeHandler handler) override;
    std::optional<std::string> localizedHostName() const override;

private:
    std::shared_ptr<const ComputerName> computerName_;
};

}  // namespace platform
