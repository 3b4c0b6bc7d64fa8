#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "Base/Task.hpp"

namespace orvanta {

// How a system action of the TV remote failed. `cancelled` is the caller calling it off; it is
// never logged.
struct AppleTVSystemActionError {
    enum class Kind { processFailed, processSignalled, unavailable, timedOut, cancelled };

    Kind kind = Kind::unavailable;
    // The tool's exit status (processFailed) or termination status (processSignalled).
    std::int32_t status = 0;

    static AppleTVSystemActionError processFailed(std::int32_t status) {
        return {Kind::processFailed, status};
    }
    static AppleTVSystemActionError processSignalled(std::int32_t status) {
        return {Kind::processSignalled, status};
    }
    static AppleTVSystemActionError unavailable() { return {Kind::unavailable, 0}; }
    static AppleTVSystemActionError timedOut() { return {Kind::timedOut, 0}; }
    static AppleTVSystemActionError cancelled() { return {Kind::cancelled, 0}; }

    bool isCancellation() const { return kind == Kind::cancelled; }
    // The case name, with the status for the two process cases: "processFailed(1)".
    std::string description() const;
    bool operator==(const AppleTVSystemActionError&) const = default;
};

using AppleTVSystemActionResult = std::expected<void, AppleTVSystemActionError>;

// The displays and the desktop as the TV remote's system buttons drive them. Confined to the
// main loop; the operations suspend instead of blocking it.
class AppleTVSystemActionDriving {
public:
    virtual ~AppleTVSystemActionDriving() = default;

    // Whether every display is asleep; none when it cannot be told. From the last reading.
    virtual std::optional<bool> displayAsleep() = 0;
    // The same, read afresh from the displays.
    virtual base::Awaitable<std::optional<bool>> readDisplayAsleep() = 0;
    virtual base::Awaitable<AppleTVSystemActionResult> sleepDisplay() = 0;
    virtual base::Awaitable<AppleTVSystemActionResult> wakeDisplay() = 0;
    virtual base::Awaitable<AppleTVSystemActionResult> showDesktop() = 0;
};

}  // namespace orvanta
