#include "Platform/Linux/SdBus.hpp"

#include <systemd/sd-bus.h>

namespace platform::sdbus {

void BusCloser::operator()(sd_bus* bus) const {
    sd_bus_flush_close_unref(bus);
}

Bus open(BusKind kind, const std::string& address) {
    sd_bus* bus = nullptr;
    if (address.empty()) {
        const int opened = kind == BusKind::system ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus);
        return Bus(opened < 0 ? nullptr : bus);
    }
    if (sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return Bus(bus);
}

}  // namespace platform::sdbus

namespace platform {

sd_bus* openBus(const std::string& address, BusKind kind) {
    return sdbus::open(kind, address).release();
}

}  // namespace platform
