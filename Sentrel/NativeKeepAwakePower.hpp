#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "Sentrel/KeepAwakePowerControlling.hpp"
#include "Sentrel/PowerToolRun.hpp"

namespace platform {
class LogindConnection;
}

namespace sentrel {

// The machine's power state as the daemon changes it: the assertion is a logind block
// inhibitor against idle sleep and sleep, held through its descriptor; the persistent setting is
// read and written by the power tool, which speaks the "-g" and "-a disablesleep 0|1" command
// lines. The property read asks logind directly whether the lid switches are ignored.
class NativeKeepAwakePower final : public KeepAwakePowerControlling {
public:
    static constexpr std::string_view defaultToolPath = "/usr/libexec/orvanta/sentrel-power";
    static constexpr std::string_view assertionName = "Orvantis Keep Awake";
    static constexpr std::string_view assertionWhat = "sleep:idle";

    struct Settings {
        std::filesystem::path toolPath = std::string(defaultToolPath);
        // Empty: the system bus.
        std::string busAddress;
        double toolTimeout = defaultPowerToolTimeout;
    };

    explicit NativeKeepAwakePower(Settings settings);
    ~NativeKeepAwakePower() override;

    KeepAwakeResult<> acquireAssertion() override;
    bool isAssertionHeld() override;
    KeepAwakeResult<> releaseAssertion() override;
    KeepAwakeResult<bool> readSleepDisabled() override;
    KeepAwakeResult<> setSleepDisabled(bool disabled) override;
    std::optional<bool> readSleepDisabledProperty() override;

private:
    // Connects on first use and again after a lost bus.
    platform::LogindConnection* logind();

    Settings settings_;
    std::unique_ptr<platform::LogindConnection> logind_;
    int assertion_ = -1;
};

}  // namespace sentrel
