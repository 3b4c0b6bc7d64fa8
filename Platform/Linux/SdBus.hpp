#pragma once

#include <string>

struct sd_bus;

namespace platform {

enum class BusKind { system, session };

// Opens a client connection to the bus at `address`, or to the system or session bus of the
// environment when the address is empty. None when it cannot be reached.
sd_bus* openBus(const std::string& address, BusKind kind);

}  // namespace platform
