/*
 * Turns logind's PrepareForSleep signal into willSleep and didWake events, and delays sleep by
 * holding a file descriptor until `allowSleep` closes it. The constructor subscribes first and
 * then starts the bus thread, where `run` asks for the first hold and serves the connection, so
 * the signal and reply handlers run there. The descriptor and the pending flag are shared with
 * callers under `mutex_`; the lid state is an atomic. After a wake a new hold is requested if none
 * is left.
 */
#include "Platform/Linux/LogindSystemSleepMonitor.hpp"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "Base/Log.hpp"
#include "Platform/Linux/LogindBusNames.hpp"
#include "Platform/Linux/SdBus.hpp"

namespace platform {

namespace {

const base::Logger& sleepMonitorLog() {
    static const base::Logger log("org.velmark.orvanta", "power");
    return log;
}

constexpr std::uint64_t lidCallTimeoutMicroseconds = 2'000'000;

}  // namespace

LogindSystemSleepMonitor::LogindSystemSleepMonitor(std::optional<std::string> busAddress) {
    bus_ = sdbus::open(sdbus::BusKind::system, busAddress.value_or("")).release();
    if (!bus_) {
        sleepMonitorLog().info("no system bus; sleep and wake are not followed");
        return;
    }
    const int matched = sd_bus_match_signal(
        bus_, nullptr, logind::service, logind::managerPath, logind::managerInterface, "PrepareForSleep",
        [](sd_bus_message* message, void* userdata, sd_bus_error* error) {
            return handleSignal(message, userdata, error);
        },
        this);
    // Set before the thread starts; it bounds the lid read, which blocks the bus thread.
    sd_bus_set_method_call_timeout(bus_, lidCallTimeoutMicroseconds);
    if (matched < 0 || !busThread_.start([this] { run(); })) {
        sleepMonitorLog().error("sleep and wake cannot be followed ({})", matched < 0 ? matched : -errno);
        // The call returns null, so this also clears the member and the destructor does not close
        // the bus again.
        bus_ = sd_bus_flush_close_unref(bus_);
    }
}

LogindSystemSleepMonitor::~LogindSystemSleepMonitor() {
    // The thread stops first because its handlers use both the connection and this object. The
    // inhibitor goes last, so a hold stored by a late reply is closed as well.
    busThread_.stop();
    if (bus_) sd_bus_flush_close_unref(bus_);
    releaseInhibitor();
}

bool LogindSystemSleepMonitor::holdsSleep() const {
    const std::lock_guard lock(mutex_);
    return inhibitor_ >= 0;
}

void LogindSystemSleepMonitor::allowSleep() {
    const std::lock_guard lock(mutex_);
    // Outside an announced sleep the call does nothing, so a stray one cannot give away the hold
    // meant for the next sleep. A second call finds -1 and returns.
    if (!sleepPending_ || inhibitor_ < 0) return;
    ::close(std::exchange(inhibitor_, -1));
    sleepMonitorLog().info("sleep may proceed");
}

void LogindSystemSleepMonitor::releaseInhibitor() {
    const std::lock_guard lock(mutex_);
    if (inhibitor_ >= 0) ::close(std::exchange(inhibitor_, -1));
}

// Bus thread only.
void LogindSystemSleepMonitor::requestInhibitor() {
    // Asynchronous: the call only queues the request, and the descriptor arrives in
    // `handleInhibitReply` while the bus is being served.
    const int requested = sd_bus_call_method_async(
        bus_, nullptr, logind::service, logind::managerPath, logind::managerInterface, "Inhibit",
        [](sd_bus_message* message, void* userdata, sd_bus_error* error) {
            return handleInhibitReply(message, userdata, error);
        },
        this, "ssss", "sleep", "Orvanta", "Telling connected phones that the computer goes to sleep",
        "delay");
    if (requested < 0) sleepMonitorLog().error("cannot ask to delay sleep ({})", requested);
}

int LogindSystemSleepMonitor::handleInhibitReply(sd_bus_message* message, void* userdata, void*) {
    auto* self = static_cast<LogindSystemSleepMonitor*>(userdata);
    if (const sd_bus_error* error = sd_bus_message_get_error(message)) {
        sleepMonitorLog().error("sleep is not delayed for the phones: {}",
                                base::pub(error->message ? error->message : "refused"));
        return 0;
    }
    int descriptor = -1;
    if (sd_bus_message_read(message, "h", &descriptor) < 0 || descriptor < 0) return 0;
    // The message owns the descriptor it carries.
    const int held = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (held < 0) return 0;
    const std::lock_guard lock(self->mutex_);
    // A hold that arrives while a sleep is already under way, or twice, is not kept.
    if (self->sleepPending_ || self->inhibitor_ >= 0) {
        ::close(held);
    } else {
        self->inhibitor_ = held;
    }
    return 0;
}

int LogindSystemSleepMonitor::handleSignal(sd_bus_message* message, void* userdata, void*) {
    int sleeping = 0;
    if (sd_bus_message_read(message, "b", &sleeping) < 0) return 0;
    auto* self = static_cast<LogindSystemSleepMonitor*>(userdata);
    // Read before the mutex is taken, since the call can block and `allowSleep` and `holdsSleep`
    // need that mutex. A wake leaves the value alone, so it keeps describing the last sleep.
    if (sleeping) self->lidClosedAtSleep_ = self->readLidClosed();
    bool holding = false;
    {
        const std::lock_guard lock(self->mutex_);
        self->sleepPending_ = sleeping != 0;
        holding = self->inhibitor_ >= 0;
    }
    // If `allowSleep` was not called and logind went ahead after its own limit, the old descriptor
    // is still open on waking and is kept instead of asking for a second.
    if (!sleeping && !holding) self->requestInhibitor();
    // Reported after the flag is set and the mutex released, so an observer that calls
    // `allowSleep` at once finds the sleep pending and does not deadlock.
    self->report(sleeping ? SystemSleepEvent::willSleep : SystemSleepEvent::didWake);
    return 0;
}

// Bus thread only; a short call, made while logind waits for our delay inhibitor anyway.
bool LogindSystemSleepMonitor::readLidClosed() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int closed = 0;
    const int read = sd_bus_get_property_trivial(bus_, logind::service, logind::managerPath,
                                                 logind::managerInterface, "LidClosed", &error, 'b', &closed);
    sd_bus_error_free(&error);
    // A failed read counts as an open lid.
    return read >= 0 && closed != 0;
}

void LogindSystemSleepMonitor::run() {
    requestInhibitor();
    busThread_.serve({bus_}, [](sd_bus*, int error) {
        sleepMonitorLog().error("system bus connection lost; sleep and wake are no longer followed ({})",
                                error);
        return SdBusThread::AfterLoss::stop;
    });
}

}  // namespace platform
