/*
 * Asks the session's screen saver service to hold off idling and takes that back later, over a
 * single bus connection kept for the object's life. A successful `inhibit` remembers the unique
 * bus name that answered. `uninhibit` compares it with the present owner of the well-known name
 * and sends the cookie only when they match, since a cookie means nothing to another instance.
 */
#include "Platform/Linux/ScreenSaverConnection.hpp"

#include <systemd/sd-bus.h>

#include <optional>

namespace platform {
namespace {

constexpr const char* screenSaverName = "org.freedesktop.ScreenSaver";
constexpr const char* screenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* screenSaverInterface = "org.freedesktop.ScreenSaver";
constexpr std::uint64_t callTimeoutMicroseconds = 2'000'000;

using sdbus::Error;
using sdbus::Message;

// The unique name that owns the service's well-known name now; absent when nobody does or the
// bus cannot be asked.
std::optional<std::string> currentOwner(sd_bus* bus) {
    Error error;
    Message reply;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", &error.error, &reply.message, "s", screenSaverName) < 0) {
        return std::nullopt;
    }
    const char* owner = nullptr;
    if (sd_bus_message_read(reply.message, "s", &owner) < 0 || !owner) return std::nullopt;
    // Copied, because the text lies inside the reply, which is released on return.
    return std::string(owner);
}

}  // namespace

std::unique_ptr<ScreenSaverConnection> ScreenSaverConnection::open(const std::string& busAddress) {
    auto bus = sdbus::open(sdbus::BusKind::session, busAddress);
    if (!bus) return nullptr;
    // Two seconds for each call. `uninhibit` makes two calls in a row, so it can block for nearly
    // four.
    sd_bus_set_method_call_timeout(bus.get(), callTimeoutMicroseconds);
    return std::unique_ptr<ScreenSaverConnection>(new ScreenSaverConnection(std::move(bus)));
}

std::expected<std::uint32_t, int> ScreenSaverConnection::inhibit(const std::string& application,
                                                                 const std::string& reason) {
    Error error;
    Message reply;
    const int called =
        sd_bus_call_method(bus_.get(), screenSaverName, screenSaverPath, screenSaverInterface, "Inhibit",
                           &error.error, &reply.message, "ss", application.c_str(), reason.c_str());
    if (called < 0) return std::unexpected(called);
    std::uint32_t cookie = 0;
    if (const int read = sd_bus_message_read(reply.message, "u", &cookie); read < 0) {
        return std::unexpected(read);
    }
    // The sender is a unique name such as :1.42 although the call went to the well-known name, so
    // it can be compared with what GetNameOwner returns.
    const char* sender = sd_bus_message_get_sender(reply.message);
    grantedBy_ = sender ? sender : "";
    return cookie;
}

ScreenSaverConnection::Release ScreenSaverConnection::uninhibit(std::uint32_t cookie) {
    // A service that went away (or was replaced) took its inhibitions with it.
    if (!grantingServiceIsPresent()) return Release::gone;
    Error error;
    const int called = sd_bus_call_method(bus_.get(), screenSaverName, screenSaverPath, screenSaverInterface,
                                          "UnInhibit", &error.error, nullptr, "u", cookie);
    return called < 0 ? Release::failed : Release::released;
}

bool ScreenSaverConnection::grantingServiceIsPresent() {
    if (grantedBy_.empty()) return false;
    const auto owner = currentOwner(bus_.get());
    // A restarted service comes back under a new unique name, say :1.97 after :1.42, and does not
    // match.
    return owner && *owner == grantedBy_;
}

}  // namespace platform
