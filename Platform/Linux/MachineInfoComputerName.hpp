#pragma once

#include <filesystem>

#include "Platform/ComputerName.hpp"

namespace platform {

// The pretty host name that systemd-hostnamed keeps in machine-info (what the desktop's settings
// call the computer's name), else the host name. Read on every call, so a rename shows at once.
class MachineInfoComputerName final : public ComputerName {
public:
    explicit MachineInfoComputerName(std::filesystem::path machineInfo = "/etc/machine-info");

    std::optional<std::string> localizedName() const override;

    // The PRETTY_HOSTNAME entry of a machine-info text (shell-style value), when set and not empty.
    static std::optional<std::string> prettyHostName(const std::string& machineInfo);

private:
    std::filesystem::path machineInfo_;
};

}  // namespace platform
