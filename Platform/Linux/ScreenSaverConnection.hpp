#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "Platform/Linux/SdBus.hpp"

namespace platform {

// Blocking calls to the session's screen saver service (org.freedesktop.ScreenSaver), which keeps
// the display from idling into the screen saver and blanking while an inhibition is in force.
// An inhibition lives as long as the connection that asked for it and the service that granted
// it, so the connection stays open while one is held. Every call is bounded by a short time-out;
// the owner decides where blocking is allowed.
class ScreenSaverConnection {
public:
    enum class Release { released, gone, failed };

    // An empty address is the user's session bus. Absent when the bus cannot be reached.
    static std::unique_ptr<ScreenSaverConnection> open(const std::string& busAddress = {});

    // Inhibits idle activation; the result is the cookie that ends it. A failure is the negative
    // errno of the call.
    std::expected<std::uint32_t, int> inhibit(const std::string& application, const std::string& reason);
    // Ends the inhibition of `cookie`: `gone` when the service that granted it is no longer there
    // (the inhibition ended with it), `failed` when the service refused.
    Release uninhibit(std::uint32_t cookie);
    // Whether the service that granted the last inhibition still owns its name on this connection.
    bool grantingServiceIsPresent();

private:
    explicit ScreenSaverConnection(sdbus::Bus bus) : bus_(std::move(bus)) {}

    sdbus::Bus bus_;
    // The unique bus name of the service that granted the last inhibition.
    std::string grantedBy_;
};

}  // namespace platform
