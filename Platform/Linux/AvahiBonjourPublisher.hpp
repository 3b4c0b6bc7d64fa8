#pragma once

#include <filesystem>

#include "Platform/BonjourPublisher.hpp"

namespace platform {

// Publishes services through the system's Avahi daemon. Without a reachable daemon (or system
// bus), each registration reports a failure instead of advertising; nothing else depends on it.
class AvahiBonjourPublisher final : public BonjourPublisher {
public:
    explicit AvahiBonjourPublisher(std::filesystem::path machineInfo = "/etc/machine-info");

    std::unique_ptr<BonjourRegistration> publish(const BonjourService& service,
                                                 ChangeHandler handler) override;
    // The pretty host name people gave this machine, else its host name.
    std::optional<std::string> localizedHostName() const override;

    // The PRETTY_HOSTNAME entry of a machine-info text (shell-style value), when set and not empty.
    static std::optional<std::string> prettyHostName(const std::string& machineInfo);

private:
    std::filesystem::path machineInfo_;
};

}  // namespace platform
