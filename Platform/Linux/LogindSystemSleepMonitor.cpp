#include "Platform/Linux/LogindSystemSleepMonitor.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>

#include "Base/Log.hpp"

namespace platform {

namespace {

const base::Logger& logger() {
    static const base::Logger log("org.velmark.orvanta", "power");
    return log;
}

}  // namespace

LogindSystemSleepMonitor::LogindSystemSleepMonitor() {
    if (const int opened = sd_bus_open_system(&bus_); opened < 0) {
        bus_ = nullptr;
        logger().info("no system bus; sleep and wake are not followed ({})", opened);
        return;
    }
    const int matched = sd_bus_match_signal(
        bus_, nullptr, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        "PrepareForSleep",
        [](sd_bus_message* message, void* userdata, sd_bus_error* error) {
            return handleSignal(message, userdata, error);
        },
        this);
    stopEvent_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (matched < 0 || stopEvent_ < 0) {
        logger().error("sleep and wake cannot be followed ({})", matched);
        if (stopEvent_ >= 0) ::close(stopEvent_);
        stopEvent_ = -1;
        bus_ = sd_bus_flush_close_unref(bus_);
        return;
    }
    thread_ = std::thread([this] { run(); });
}

LogindSystemSleepMonitor::~LogindSystemSleepMonitor() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stopEvent_, &one, sizeof one);
        thread_.join();
    }
    if (stopEvent_ >= 0) ::close(stopEvent_);
    if (bus_) sd_bus_flush_close_unref(bus_);
}

int LogindSystemSleepMonitor::handleSignal(sd_bus_message* message, void* userdata, void*) {
    int sleeping = 0;
    if (sd_bus_message_read(message, "b", &sleeping) < 0) return 0;
    static_cast<LogindSystemSleepMonitor*>(userdata)->report(sleeping ? SystemSleepEvent::willSleep
                                                                      : SystemSleepEvent::didWake);
    return 0;
}

void LogindSystemSleepMonitor::run() {
    for (;;) {
        int processed = 0;
        while ((processed = sd_bus_process(bus_, nullptr)) > 0) {
        }
        if (processed < 0) {
            logger().error("system bus connection lost; sleep and wake are no longer followed ({})",
                           processed);
            return;
        }
        pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                         {stopEvent_, POLLIN, 0}};
        std::uint64_t timeout = 0;
        int wait = -1;
        if (sd_bus_get_timeout(bus_, &timeout) > 0 && timeout != UINT64_MAX) wait = 1000;
        if (::poll(fds, 2, wait) < 0 && errno != EINTR) return;
        if (fds[1].revents & POLLIN) return;
    }
}

}  // namespace platform
