#include "Platform/Linux/SdBus.hpp"

#include <systemd/sd-bus.h>

namespace platform {

sd_bus* openBus(const std::string& address, BusKind kind) {
    sd_bus* bus = nullptr;
    int opened = 0;
    if (address.empty()) {
        opened = kind == BusKind::system ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus);
    } else {
        opened = sd_bus_new(&bus);
        if (opened >= 0) opened = sd_bus_set_address(bus, address.c_str());
        if (opened >= 0) opened = sd_bus_set_bus_client(bus, 1);
        if (opened >= 0) opened = sd_bus_start(bus);
    }
    if (opened < 0) return sd_bus_flush_close_unref(bus);
    return bus;
}

}  // namespace platform
