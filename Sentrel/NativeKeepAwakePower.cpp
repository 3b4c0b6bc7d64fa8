/*
 * Changes and reads the power state by two routes. The inhibitor and the lid properties go over a
 * bus connection, while the persistent setting goes through a run of the power tool. The
 * connection is opened when first needed and dropped after a failed inhibit or listing, so the
 * next call starts with a fresh one. The inhibitor lasts as long as its descriptor stays open,
 * which is why the destructor closes it.
 */
#include "Sentrel/NativeKeepAwakePower.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "Platform/Linux/LogindConnection.hpp"
#include "Sentrel/SleepDisabledOutput.hpp"

namespace sentrel {

NativeKeepAwakePower::NativeKeepAwakePower(Settings settings) : settings_(std::move(settings)) {}

NativeKeepAwakePower::~NativeKeepAwakePower() {
    if (assertion_ >= 0) ::close(assertion_);
}

platform::LogindConnection* NativeKeepAwakePower::logind() {
    if (!logind_) logind_ = platform::LogindConnection::open(settings_.busAddress);
    return logind_.get();
}

KeepAwakeResult<> NativeKeepAwakePower::acquireAssertion() {
    // A second call keeps the descriptor already held; overwriting it would leak the first and
    // leave its inhibitor in force.
    if (assertion_ >= 0) return {};
    auto* bus = logind();
    if (bus == nullptr) return std::unexpected(KeepAwakeFailure::power);
    auto descriptor = bus->inhibit(std::string(assertionWhat), std::string(assertionName),
                                   "Keeping the computer awake with its lid closed", "block");
    if (!descriptor) {
        logind_.reset();
        return std::unexpected(KeepAwakeFailure::power);
    }
    assertion_ = *descriptor;
    return {};
}

bool NativeKeepAwakePower::isAssertionHeld() {
    // F_GETFD fails on a descriptor that is no longer open, which settles the answer without
    // asking the bus.
    if (assertion_ < 0 || ::fcntl(assertion_, F_GETFD) < 0) return false;
    auto* bus = logind();
    if (bus == nullptr) return false;
    const auto inhibitors = bus->listInhibitors();
    if (!inhibitors) {
        logind_.reset();
        return false;
    }
    for (const auto& inhibitor : *inhibitors) {
        // An open descriptor alone is not enough: logind must also list a block inhibitor with
        // this exact name and scope.
        if (inhibitor.who == assertionName && inhibitor.what == assertionWhat && inhibitor.mode == "block") {
            return true;
        }
    }
    return false;
}

KeepAwakeResult<> NativeKeepAwakePower::releaseAssertion() {
    // Closing the descriptor is the release; it cannot be refused.
    if (assertion_ >= 0) ::close(assertion_);
    // With -1 a repeated release does nothing and a later acquire takes a new inhibitor.
    assertion_ = -1;
    return {};
}

KeepAwakeResult<bool> NativeKeepAwakePower::readSleepDisabled() {
    auto output = runPowerTool(settings_.toolPath, {"-g"}, settings_.toolTimeout);
    if (!output) return std::unexpected(output.error());
    const auto value = parseSleepDisabled(*output);
    // Output without a readable value is a failure, not "false", so a caller cannot mistake it for
    // the real setting.
    if (!value) return std::unexpected(KeepAwakeFailure::power);
    return *value;
}

KeepAwakeResult<> NativeKeepAwakePower::setSleepDisabled(bool disabled) {
    auto output =
        runPowerTool(settings_.toolPath, {"-a", "disablesleep", disabled ? "1" : "0"}, settings_.toolTimeout);
    if (!output) return std::unexpected(output.error());
    return {};
}

std::optional<bool> NativeKeepAwakePower::readSleepDisabledProperty() {
    auto* bus = logind();
    if (bus == nullptr) return std::nullopt;
    // Sleep counts as disabled when closing the lid does nothing in any of logind's cases.
    for (const char* property :
         {"HandleLidSwitch", "HandleLidSwitchExternalPower", "HandleLidSwitchDocked"}) {
        const auto action = bus->managerTextProperty(property);
        // A property that cannot be read makes the answer unknown rather than false. The first
        // value other than "ignore" decides: "ignore" followed by "suspend" gives false without
        // reading the third.
        if (!action) return std::nullopt;
        if (*action != "ignore") return false;
    }
    return true;
}

}  // namespace sentrel
