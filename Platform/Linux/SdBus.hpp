#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <systemd/sd-bus.h>

namespace platform::sdbus {

enum class BusKind { system, session };

struct BusCloser {
    void operator()(sd_bus* bus) const;
};
// A client connection, flushed and closed when released.
using Bus = std::unique_ptr<sd_bus, BusCloser>;

// A message that is given back when it goes out of scope.
struct Message {
    sd_bus_message* message = nullptr;
    Message() = default;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    ~Message() { sd_bus_message_unref(message); }
};

// A call's error, freed when it goes out of scope.
struct Error {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    Error() = default;
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    ~Error() { sd_bus_error_free(&error); }
};

// A client connection to the bus at `address`, or to the machine's bus of that kind when the
// address is empty. Null when the bus cannot be reached.
Bus open(BusKind kind, const std::string& address);

// The process that holds the connection `name` (a unique or well-known name) on the bus.
std::optional<std::int32_t> connectionProcess(sd_bus* bus, const std::string& name);

}  // namespace platform::sdbus

namespace platform {

using BusKind = sdbus::BusKind;

// Opens a client connection to the bus at `address`, or to the system or session bus of the
// environment when the address is empty. None when it cannot be reached; the caller owns it.
sd_bus* openBus(const std::string& address, BusKind kind);

}  // namespace platform
