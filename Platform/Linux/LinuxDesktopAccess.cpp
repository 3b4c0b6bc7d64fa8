/*
 * Probes three servers one after another and reports a yes or no for each; a failure in one does
 * not stop the next. What a probe opens it closes again, and nothing is kept between calls. The
 * display has to open with XTEST and the accessibility bus has to return an address, while the
 * audio socket needs only to accept a connection.
 */
#include "Platform/Linux/LinuxDesktopAccess.hpp"

#include <X11/Xlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "Platform/Linux/X11Properties.hpp"
#include "Platform/Linux/XConnectionLoss.hpp"

namespace platform {

namespace {

// X reports a failed connection through its error handler, which would end the process.
int ignoreXError(Display*, XErrorEvent*) {
    return 0;
}

bool displayTakesInput(const std::string& name) {
    if (name.empty() && std::getenv("DISPLAY") == nullptr) return false;
    // Xlib's error handler is shared by the whole process, so the former one goes back once the
    // display is closed.
    auto* previous = XSetErrorHandler(ignoreXError);
    Display* display = XConnectionLoss::open(name.empty() ? nullptr : name.c_str(), queryXTest);
    const bool usable = display != nullptr;
    XConnectionLoss::close(display);
    XSetErrorHandler(previous);
    return usable;
}

bool accessibilityBusAnswers(const std::string& sessionBus) {
    sd_bus* bus = nullptr;
    if (sessionBus.empty()) {
        if (sd_bus_open_user(&bus) < 0) return false;
    } else {
        if (sd_bus_new(&bus) < 0) return false;
        // Marked as a bus client, the connection registers with the daemon when it starts, which a
        // message bus requires before other calls.
        if (sd_bus_set_address(bus, sessionBus.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
            sd_bus_start(bus) < 0) {
            sd_bus_unref(bus);
            return false;
        }
    }
    // The GetAddress call gives up after one second; the value is in microseconds.
    sd_bus_set_method_call_timeout(bus, 1'000'000);
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    bool answered = false;
    if (sd_bus_call_method(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", &error, &reply,
                           "") >= 0) {
        const char* address = nullptr;
        answered = sd_bus_message_read(reply, "s", &address) >= 0 && address != nullptr && *address != '\0';
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return answered;
}

// The configured server comes first, then $PULSE_SERVER, then the runtime folder's socket.
// "unix:/run/p" gives "/run/p" (five characters cut), "/run/p" stays as it is, and "tcp:host"
// gives an empty path, which counts as no answer.
std::string pulseSocketPath(const std::string& configured) {
    std::string server = configured;
    if (server.empty()) {
        if (const char* fromEnvironment = std::getenv("PULSE_SERVER")) server = fromEnvironment;
    }
    if (server.empty()) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        return runtime ? std::string(runtime) + "/pulse/native" : std::string();
    }
    if (server.starts_with("unix:")) return server.substr(5);
    // A network server is not something this check can vouch for without speaking its protocol.
    return server.starts_with("/") ? server : std::string();
}

bool audioServerAnswers(const std::string& configured) {
    const auto path = pulseSocketPath(configured);
    sockaddr_un address{};
    // The terminating zero must fit as well: with a sun_path of 108 bytes, 107 characters is the
    // longest path accepted.
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

DesktopAccessReport LinuxDesktopAccess::probe() {
    return DesktopAccessReport{
        .inputDisplay = displayTakesInput(addresses_.display),
        .accessibilityBus = accessibilityBusAnswers(addresses_.sessionBus),
        .audioServer = audioServerAnswers(addresses_.pulseServer),
    };
}

}  // namespace platform
