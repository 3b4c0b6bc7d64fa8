/*
 * Opens client connections to a message bus and asks the bus for the process behind a name,
 * turning failures into null or absent results.
 */
#include "Platform/Linux/SdBus.hpp"

#include <systemd/sd-bus.h>

#include <climits>

namespace platform::sdbus {

void BusCloser::operator()(sd_bus* bus) const {
    // Flushing first sends messages still queued, which a plain close would drop.
    sd_bus_flush_close_unref(bus);
}

Bus open(BusKind kind, const std::string& address) {
    sd_bus* bus = nullptr;
    if (address.empty()) {
        const int opened = kind == BusKind::system ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus);
        return Bus(opened < 0 ? nullptr : bus);
    }
    if (sd_bus_new(&bus) < 0) return nullptr;
    // The address and the client role must be set before the start; the role makes sd-bus say
    // Hello and get a unique name.
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return Bus(bus);
}

std::optional<std::int32_t> connectionProcess(sd_bus* bus, const std::string& name) {
    Error error;
    Message reply;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", &error.error, &reply.message, "s",
                           name.c_str()) < 0) {
        return std::nullopt;
    }
    std::uint32_t pid = 0;
    // Larger values would turn negative in the signed result.
    if (sd_bus_message_read(reply.message, "u", &pid) < 0 || pid == 0 || pid > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(pid);
}

}  // namespace platform::sdbus

namespace platform {

sd_bus* openBus(const std::string& address, BusKind kind) {
    // From here on BusCloser no longer applies.
    return sdbus::open(kind, address).release();
}

}  // namespace platform
