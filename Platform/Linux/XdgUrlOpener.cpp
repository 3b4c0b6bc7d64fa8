#include "Platform/Linux/XdgUrlOpener.hpp"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "Platform/Linux/DetachedProgram.hpp"

namespace platform {
namespace {

using OpenerClock = DetachedProgram::Clock;

struct PortalBus {
    sd_bus* bus = nullptr;
    ~PortalBus() {
        if (bus) sd_bus_flush_close_unref(bus);
    }
};

bool openPortalBus(const std::optional<std::string>& address, PortalBus& bus) {
    if (!address) return sd_bus_open_user(&bus.bus) >= 0;
    if (sd_bus_new(&bus.bus) < 0) return false;
    return sd_bus_set_address(bus.bus, address->c_str()) >= 0 && sd_bus_set_bus_client(bus.bus, 1) >= 0 &&
           sd_bus_start(bus.bus) >= 0;
}

struct PortalResponse {
    std::string expectedPath;
    std::string handle;
    std::optional<std::uint32_t> code;
};

int onPortalResponse(sd_bus_message* message, void* data, sd_bus_error*) {
    auto& response = *static_cast<PortalResponse*>(data);
    const char* path = sd_bus_message_get_path(message);
    if (!path || (response.expectedPath != path && response.handle != path)) return 0;
    std::uint32_t code = 2;
    if (sd_bus_message_read(message, "u", &code) < 0) code = 2;
    response.code = code;
    return 0;
}

}  // namespace

bool XdgUrlOpener::openUrl(std::string_view address) {
    return open(std::string(address), std::string(address));
}

bool XdgUrlOpener::openFile(const std::filesystem::path& file) {
    // The portal's OpenURI takes no local files; the programs do.
    return open(std::string(), file.string());
}

bool XdgUrlOpener::open(const std::string& uri, const std::string& argument) const {
    // xdg-open has no "--": an argument that looks like an option is refused rather than passed on.
    if (argument.empty() || argument.front() == '-') return false;
    if (!uri.empty()) {
        switch (askPortal(uri)) {
            case PortalAnswer::accepted: return true;
            case PortalAnswer::refused: return false;
            case PortalAnswer::unreachable: break;
        }
    }
    if (!options_.gio.empty()) {
        const auto child =
            DetachedProgram::start({options_.gio, "open", "--", argument}, options_.environment);
        if (child) {
            const auto status =
                DetachedProgram::waitOrRelease(*child, DetachedProgram::deadlineIn(options_.answerSeconds));
            // Still busy after that long (a handler slow to start, a chooser open): the desktop
            // has the address and has not refused it, so it counts as taken and nothing else
            // tries, as with the portal's late answer.
            if (!status || *status == 0) return true;
        }
    }
    return runXdgOpen(argument);
}

bool XdgUrlOpener::runXdgOpen(const std::string& argument) const {
    if (options_.xdgOpen.empty()) return false;
    const auto child = DetachedProgram::start({options_.xdgOpen, argument}, options_.environment);
    if (!child) return false;
    const auto status =
        DetachedProgram::waitOrRelease(*child, DetachedProgram::deadlineIn(options_.handOffSeconds));
    return !status || *status == 0;
}

XdgUrlOpener::PortalAnswer XdgUrlOpener::askPortal(const std::string& uri) const {
    if (options_.portalBus && options_.portalBus->empty()) return PortalAnswer::unreachable;
    PortalBus bus;
    if (!openPortalBus(options_.portalBus, bus)) return PortalAnswer::unreachable;
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus.bus, &unique) < 0 || !unique) return PortalAnswer::unreachable;
    // The portal answers on a request object whose path it derives from our name and a token
    // we choose, so the answer can be listened for before the call is made.
    static std::atomic<unsigned> counter = 0;
    const std::string token = "orvanta" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    std::string sender = unique[0] == ':' ? unique + 1 : unique;
    std::ranges::replace(sender, '.', '_');
    PortalResponse response{"/org/freedesktop/portal/desktop/request/" + sender + "/" + token, {}, {}};
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal(bus.bus, &slot, nullptr, nullptr, "org.freedesktop.portal.Request", "Response",
                            onPortalResponse, &response) < 0) {
        return PortalAnswer::unreachable;
    }
    const auto timeout = static_cast<std::uint64_t>(options_.answerSeconds * 1e6);
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    bool called = sd_bus_message_new_method_call(bus.bus, &call, "org.freedesktop.portal.Desktop",
                                                 "/org/freedesktop/portal/desktop",
                                                 "org.freedesktop.portal.OpenURI", "OpenURI") >= 0 &&
                  sd_bus_message_append(call, "ss", "", uri.c_str()) >= 0 &&
                  sd_bus_message_append(call, "a{sv}", 1, "handle_token", "s", token.c_str()) >= 0 &&
                  sd_bus_call(bus.bus, call, timeout, &error, &reply) >= 0;
    const char* handle = nullptr;
    if (called && sd_bus_message_read(reply, "o", &handle) >= 0 && handle) response.handle = handle;
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    if (!called) {
        sd_bus_slot_unref(slot);
        return PortalAnswer::unreachable;
    }
    const auto deadline = DetachedProgram::deadlineIn(options_.answerSeconds);
    while (!response.code && OpenerClock::now() < deadline) {
        const int processed = sd_bus_process(bus.bus, nullptr);
        if (processed < 0) break;
        if (processed > 0) continue;
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - OpenerClock::now());
        if (left.count() <= 0) break;
        sd_bus_wait(bus.bus, static_cast<std::uint64_t>(left.count()));
    }
    sd_bus_slot_unref(slot);
    // No answer in time: the desktop holds the address (a chooser may be open); 0 is success,
    // 1 the user cancelled, 2 it could not be opened.
    if (!response.code || *response.code == 0) return PortalAnswer::accepted;
    return PortalAnswer::refused;
}

}  // namespace platform
