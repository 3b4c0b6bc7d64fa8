/*
 * Answers whether a user sits at the machine by listing logind's sessions, keeping those of the
 * user that have a seat, and reading two properties of each. The connection is opened on demand by
 * `bus` and kept between calls; a listing that fails or cannot be read drops it, so the next
 * question starts on a fresh one. Nothing here takes a lock, so calls on one object must not
 * overlap.
 */
#include "Platform/Linux/LogindSeatSessions.hpp"

#include <systemd/sd-bus.h>

#include <vector>

#include "Platform/Linux/SdBus.hpp"

namespace platform {
namespace {

constexpr const char* seatLogindName = "org.freedesktop.login1";
constexpr const char* seatLogindPath = "/org/freedesktop/login1";
constexpr const char* seatManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* seatSessionInterface = "org.freedesktop.login1.Session";
// Two seconds for each call, not for the whole question: the listing and each property read may
// use it up in turn.
constexpr std::uint64_t seatCallTimeoutMicroseconds = 2'000'000;

// Reads a Boolean property of a session; absent when it cannot be read.
std::optional<bool> sessionFlag(sd_bus* bus, const std::string& path, const char* name) {
    sdbus::Error error;
    // sd-bus stores a D-Bus Boolean in an int, so a C++ bool would be too small here.
    int value = 0;
    if (sd_bus_get_property_trivial(bus, seatLogindName, path.c_str(), seatSessionInterface, name,
                                    &error.error, 'b', &value) < 0) {
        return std::nullopt;
    }
    return value != 0;
}

}  // namespace

LogindSeatSessions::LogindSeatSessions(std::string busAddress) : busAddress_(std::move(busAddress)) {}

LogindSeatSessions::~LogindSeatSessions() {
    drop();
}

sd_bus* LogindSeatSessions::bus() {
    if (bus_ == nullptr) {
        bus_ = sdbus::open(sdbus::BusKind::system, busAddress_).release();
        if (bus_ != nullptr) sd_bus_set_method_call_timeout(bus_, seatCallTimeoutMicroseconds);
    }
    return bus_;
}

void LogindSeatSessions::drop() {
    // Clearing the pointer afterwards is what makes `bus` connect again, and it makes a second
    // drop harmless.
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
}

std::optional<bool> LogindSeatSessions::hasActiveLocalSeatSession(uid_t user) {
    auto* connection = bus();
    if (connection == nullptr) return std::nullopt;
    sdbus::Error error;
    sdbus::Message reply;
    if (sd_bus_call_method(connection, seatLogindName, seatLogindPath, seatManagerInterface, "ListSessions",
                           &error.error, &reply.message, "") < 0 ||
        sd_bus_message_enter_container(reply.message, 'a', "(susso)") < 0) {
        drop();
        return std::nullopt;
    }
    // The user's sessions that sit on a seat; a session without one is a remote or background
    // login.
    std::vector<std::string> seated;
    // A read gives a positive number for a session, 0 at the end of the array and a negative one
    // on error; a broken listing answers absent rather than judging by part of it.
    for (;;) {
        const char *id = nullptr, *name = nullptr, *seat = nullptr, *path = nullptr;
        std::uint32_t uid = 0;
        const int read = sd_bus_message_read(reply.message, "(susso)", &id, &uid, &name, &seat, &path);
        if (read < 0) {
            drop();
            return std::nullopt;
        }
        if (read == 0) break;
        if (uid == user && seat != nullptr && *seat != '\0') seated.emplace_back(path);
    }
    for (const auto& path : seated) {
        // An unreadable Active counts as inactive and an unreadable Remote as remote, so a failed
        // read can only lead towards false.
        const auto active = sessionFlag(connection, path, "Active");
        const auto remote = sessionFlag(connection, path, "Remote");
        // A session that went away between the two calls simply does not count.
        if (active.value_or(false) && !remote.value_or(true)) return true;
    }
    return false;
}

}  // namespace platform
