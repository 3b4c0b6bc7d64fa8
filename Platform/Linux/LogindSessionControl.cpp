/*
 * Locks the screen, suspends the machine and sets the display brightness through blocking D-Bus
 * calls to logind. Each action opens its own connection; locking and brightness first turn the
 * configured session id into an object path, while suspending goes straight to the manager. A step
 * that fails ends the action with false, and the sd-bus objects made up to then are still
 * released. Only the options outlive an action.
 */
#include "Platform/Linux/LogindSessionControl.hpp"

#include "Platform/Linux/LogindBusNames.hpp"
#include "Platform/Linux/SdBus.hpp"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

namespace platform {
namespace {

// One connection for one action, closed when the action is done.
class Connection {
public:
    explicit Connection(const std::string& address) : bus_(openBus(address, BusKind::system)) {}
    // Also runs when opening failed, which is fine because sd-bus accepts null here.
    ~Connection() { sd_bus_flush_close_unref(bus_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sd_bus* get() const { return bus_; }
    explicit operator bool() const { return bus_ != nullptr; }

private:
    sd_bus* bus_ = nullptr;
};

std::uint64_t microseconds(double seconds) {
    // A negative time-out becomes 0, which `sd_bus_call` takes as the connection's default
    // time-out, not as "do not wait". 3.0 seconds become 3000000.
    return static_cast<std::uint64_t>(std::max(seconds, 0.0) * 1e6);
}

// The object path of the configured session, or none when logind does not know it.
std::optional<std::string> sessionPath(const Connection& bus, const std::string& sessionId, double timeout) {
    // Both start as null so that the releases at the end are valid whichever step of the chain
    // below failed first.
    sd_bus_message* request = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::optional<std::string> path;
    if (sd_bus_message_new_method_call(bus.get(), &request, logind::service, logind::managerPath,
                                       logind::managerInterface, "GetSession") >= 0 &&
        sd_bus_message_append(request, "s", sessionId.c_str()) >= 0 &&
        sd_bus_call(bus.get(), request, microseconds(timeout), &error, &reply) >= 0) {
        const char* text = nullptr;
        // The text belongs to the reply, so it is copied before the reply is released.
        if (sd_bus_message_read(reply, "o", &text) >= 0 && text) path = text;
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(request);
    return path;
}

bool lockedHint(const Connection& bus, const std::string& path) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int locked = 0;
    // A hint that cannot be read counts as not locked, so `lockScreen` keeps asking until its
    // deadline.
    const int read =
        sd_bus_get_property_trivial(bus.get(), logind::service, path.c_str(), logind::sessionInterface,
                                    "LockedHint", &error, 'b', &locked);
    sd_bus_error_free(&error);
    return read >= 0 && locked != 0;
}

// The first backlight device by name, with its largest level.
std::optional<std::pair<std::string, std::uint32_t>> firstBacklight(const std::filesystem::path& root) {
    std::error_code error;
    std::vector<std::string> names;
    // With the error code, a folder that cannot be opened gives an empty range instead of an
    // exception, and the result is then none.
    for (const auto& entry : std::filesystem::directory_iterator(root, error))
        names.push_back(entry.path().filename());
    // Directory order is unspecified; sorting makes the choice the same on each call while the
    // devices stay the same.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        std::ifstream file(root / name / "max_brightness");
        std::int64_t maximum = 0;
        // Read as a signed 64-bit number so that negative and too large values are seen before the
        // cast to 32 bits. A device with an unusable maximum is passed over for the next name.
        if (file >> maximum && maximum > 0 && maximum <= UINT32_MAX) {
            return std::pair{name, static_cast<std::uint32_t>(maximum)};
        }
    }
    return std::nullopt;
}

}  // namespace

bool LogindSessionControl::lockScreen() {
    Connection bus(options_.busAddress);
    if (!bus) return false;
    auto path = sessionPath(bus, options_.sessionId, options_.callTimeout);
    if (!path) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int called = sd_bus_call_method(bus.get(), logind::service, path->c_str(), logind::sessionInterface,
                                          "Lock", &error, nullptr, "");
    sd_bus_error_free(&error);
    if (called < 0) return false;
    // Asking is not locking: the session's screen locker reports the lock through LockedHint.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(options_.lockConfirmation);
    for (;;) {
        // The hint is read before the clock is checked, so it is read at least once even with a
        // confirmation time of 0, and once more after the last pause.
        if (lockedHint(bus, *path)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool LogindSessionControl::suspend() {
    Connection bus(options_.busAddress);
    if (!bus) return false;
    sd_bus_message* request = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // Not interactive: no authentication prompt may appear for a remote request.
    const bool sent =
        sd_bus_message_new_method_call(bus.get(), &request, logind::service, logind::managerPath,
                                       logind::managerInterface, "Suspend") >= 0 &&
        sd_bus_message_append(request, "b", 0) >= 0 &&
        sd_bus_call(bus.get(), request, microseconds(options_.callTimeout), &error, &reply) >= 0;
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(request);
    return sent;
}

bool LogindSessionControl::setBrightness(double fraction) {
    // NaN would pass through the clamp below and has no defined rounding. Infinities are refused
    // too, not clamped.
    if (!std::isfinite(fraction)) return false;
    // Looked up before connecting, so a machine without a backlight causes no bus traffic.
    auto backlight = firstBacklight(options_.backlightRoot);
    if (!backlight) return false;
    Connection bus(options_.busAddress);
    if (!bus) return false;
    auto path = sessionPath(bus, options_.sessionId, options_.callTimeout);
    if (!path) return false;
    // With a maximum of 937, a fraction of 0.5 gives 468.5, which rounds away from zero to 469;
    // 1.7 is clamped and gives 937, and -0.2 gives 0.
    const auto level =
        static_cast<std::uint32_t>(std::lround(std::clamp(fraction, 0.0, 1.0) * backlight->second));
    sd_bus_message* request = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The chain stops at the first failure, so a message that could not be built is not sent. The
    // session's own object is addressed here, not the manager.
    const bool set =
        sd_bus_message_new_method_call(bus.get(), &request, logind::service, path->c_str(),
                                       logind::sessionInterface, "SetBrightness") >= 0 &&
        sd_bus_message_append(request, "ssu", "backlight", backlight->first.c_str(), level) >= 0 &&
        sd_bus_call(bus.get(), request, microseconds(options_.callTimeout), &error, &reply) >= 0;
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(request);
    return set;
}

}  // namespace platform
