/*
 * Follows one login session over the system bus and the screen saver over the session bus, and
 * turns both into changes of Boolean fields. The first observer starts a bus thread, which finds
 * the session, subscribes to its signals, reads a snapshot and then serves both connections.
 * Signal handlers decode a message and pass the field to a common path that updates the stored
 * state under a mutex and reports it to observers. The state stays empty until a snapshot succeeds
 * and becomes empty again when the system bus is lost, whereas either bus can fail without ending
 * work on the other.
 */
#include "Platform/Linux/LogindDisplaySessionMonitor.hpp"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "Base/Log.hpp"
#include "Platform/Linux/LogindBusNames.hpp"

namespace platform {
namespace {

constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* screenSaverSignalInterface = "org.freedesktop.ScreenSaver";

const base::Logger& displaySessionLog() {
    static const base::Logger log("org.velmark.orvanta", "session");
    return log;
}

using sdbus::Error;
using sdbus::Message;

// Accepts a bare path ("o") or an id with a path ("(so)"), the two shapes the callers ask for. The
// path "/" is how logind says there is no such object, so it counts as absent. The result is a
// copy because the pointer dies with the message.
std::optional<std::string> readObjectPath(sd_bus_message* message, const char* type) {
    const char* path = nullptr;
    const char* id = nullptr;
    const int read = std::strcmp(type, "o") == 0 ? sd_bus_message_read(message, "o", &path)
                                                 : sd_bus_message_read(message, "(so)", &id, &path);
    if (read <= 0 || !path || std::strcmp(path, "/") == 0) return std::nullopt;
    return std::string(path);
}

// The object path of the session: by its id, and for "auto" outside any session, the user's
// graphical session.
std::optional<std::string> findSession(sd_bus* bus, const std::string& sessionId) {
    {
        Error error;
        Message reply;
        if (sd_bus_call_method(bus, logind::service, logind::managerPath, logind::managerInterface,
                               "GetSession", &error.error, &reply.message, "s", sessionId.c_str()) >= 0) {
            // A successful answer is final: even if it holds no usable path, the fallback below is
            // not tried.
            return readObjectPath(reply.message, "o");
        }
    }
    if (sessionId != "auto") return std::nullopt;
    Error error;
    Message reply;
    if (sd_bus_get_property(bus, logind::service, "/org/freedesktop/login1/user/self", logind::userInterface,
                            "Display", &error.error, &reply.message, "(so)") < 0) {
        return std::nullopt;
    }
    return readObjectPath(reply.message, "(so)");
}

// Reads one Boolean property value from a {sv} entry's variant, positioned after its name.
std::optional<bool> readBooleanVariant(sd_bus_message* message) {
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(message, nullptr, &contents) < 0 || !contents ||
        std::strcmp(contents, "b") != 0) {
        // Skipping the whole variant keeps the read position right, so the caller can still leave
        // the entry and go on to the next property.
        sd_bus_message_skip(message, "v");
        return std::nullopt;
    }
    // sd-bus writes a Boolean as a full int, so a bool here would be overrun.
    int value = 0;
    if (sd_bus_message_enter_container(message, 'v', "b") < 0 ||
        sd_bus_message_read(message, "b", &value) < 0 || sd_bus_message_exit_container(message) < 0) {
        return std::nullopt;
    }
    return value != 0;
}

// The idle hint stands in for sleeping displays. Names outside these three yield nothing, and
// their values are skipped unread.
std::optional<DisplaySessionField> fieldOfProperty(const char* name) {
    if (std::strcmp(name, "Active") == 0) return DisplaySessionField::sessionActive;
    if (std::strcmp(name, "LockedHint") == 0) return DisplaySessionField::screenLocked;
    if (std::strcmp(name, "IdleHint") == 0) return DisplaySessionField::displaysAsleep;
    return std::nullopt;
}

// Calls `each` for every Boolean property of interest in an a{sv} the message is positioned at.
template <class Each>
bool readSessionProperties(sd_bus_message* message, Each each) {
    if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return false;
    // Entering returns 0 at the end of the array, which ends the loop.
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(message, "s", &name) < 0 || !name) return false;
        const auto field = fieldOfProperty(name);
        if (!field) {
            if (sd_bus_message_skip(message, "v") < 0) return false;
        } else if (const auto value = readBooleanVariant(message)) {
            each(*field, *value);
        }
        // An entry can only be left once both its name and value are consumed, which is why
        // unwanted values are skipped rather than ignored.
        if (sd_bus_message_exit_container(message) < 0) return false;
    }
    return sd_bus_message_exit_container(message) >= 0;
}

void setSessionField(DisplaySessionState& state, DisplaySessionField field, bool value) {
    switch (field) {
        case DisplaySessionField::sessionActive: state.sessionIsActive = value; break;
        case DisplaySessionField::screenLocked: state.screenIsLocked = value; break;
        case DisplaySessionField::screenSaverRunning: state.screenSaverIsRunning = value; break;
        case DisplaySessionField::displaysAsleep: state.displaysAreAsleep = value; break;
    }
}

}  // namespace

LogindDisplaySessionMonitor::LogindDisplaySessionMonitor(Options options) : options_(std::move(options)) {}

base::Subscription LogindDisplaySessionMonitor::observe(boost::asio::any_io_executor executor,
                                                        Observer observer) {
    auto subscription = observers_.add(std::move(executor), std::move(observer));
    // The observer is registered before the thread starts, so the first one cannot miss the
    // snapshot's reports. Later calls only register.
    std::call_once(started_, [this] { start(); });
    return subscription;
}

void LogindDisplaySessionMonitor::start() {
    if (!busThread_.start([this] { run(); }))
        displaySessionLog().error("the session cannot be followed ({})", -errno);
}

LogindDisplaySessionMonitor::~LogindDisplaySessionMonitor() {
    // The bus callbacks hold a plain pointer to this object, so the thread is stopped before any
    // member is destroyed.
    busThread_.stop();
}

std::optional<DisplaySessionState> LogindDisplaySessionMonitor::currentState() const {
    const std::lock_guard lock(mutex_);
    return state_;
}

void LogindDisplaySessionMonitor::apply(DisplaySessionField field, bool value) {
    {
        const std::lock_guard lock(mutex_);
        // With no snapshot there is nothing to update, but the change is still reported. A screen
        // saver signal while the session is unknown thus reaches observers and leaves the current
        // state empty.
        if (state_) setSessionField(*state_, field, value);
    }
    // Reported after the mutex is released, so an observer that asks for the current state does
    // not deadlock.
    observers_.report(field, value);
}

void LogindDisplaySessionMonitor::forgetSession() {
    {
        const std::lock_guard lock(mutex_);
        state_.reset();
    }
    // Whoever follows the session hears that it is no longer known to be in front.
    observers_.report(DisplaySessionField::sessionActive, false);
}

// Each step needs the one before: connection, object path, matches, then snapshot. On false the
// state has not been set, and the caller drops the connection, which also removes any matches
// already made.
bool LogindDisplaySessionMonitor::followSession() {
    systemBus_ = sdbus::open(sdbus::BusKind::system, options_.systemBusAddress);
    if (!systemBus_) return false;
    sd_bus* bus = systemBus_.get();
    sd_bus_set_method_call_timeout(bus, logind::callTimeoutMicroseconds);
    const auto path = findSession(bus, options_.sessionId);
    if (!path) return false;
    sessionPath_ = *path;
    // Matched before the first read, so no change between the read and the match is lost.
    const int matched = std::min(
        {sd_bus_match_signal(
             bus, nullptr, logind::service, sessionPath_.c_str(), logind::sessionInterface, "Lock",
             [](sd_bus_message* m, void* self, sd_bus_error* e) { return handleSessionSignal(m, self, e); },
             this),
         sd_bus_match_signal(
             bus, nullptr, logind::service, sessionPath_.c_str(), logind::sessionInterface, "Unlock",
             [](sd_bus_message* m, void* self, sd_bus_error* e) { return handleSessionSignal(m, self, e); },
             this),
         sd_bus_match_signal(
             bus, nullptr, logind::service, sessionPath_.c_str(), propertiesInterface, "PropertiesChanged",
             [](sd_bus_message* m, void* self, sd_bus_error* e) {
                 return handlePropertiesChanged(m, self, e);
             },
             this)});
    // The minimum of the three results is negative if any one failed: 1, -12 and 1 give -12. No
    // slots are kept, so the matches last as long as the bus connection.
    if (matched < 0) return false;
    Error error;
    Message reply;
    if (sd_bus_call_method(bus, logind::service, sessionPath_.c_str(), propertiesInterface, "GetAll",
                           &error.error, &reply.message, "s", logind::sessionInterface) < 0) {
        return false;
    }
    // Properties missing from the reply keep the defaults of this fresh state.
    DisplaySessionState state;
    if (!readSessionProperties(reply.message, [&](DisplaySessionField field, bool value) {
            setSessionField(state, field, value);
        })) {
        return false;
    }
    {
        // Signals that arrive during the blocking read are queued and dispatched later, so they
        // are applied on top of this snapshot and not overwritten by it.
        const std::lock_guard lock(mutex_);
        state_ = state;
    }
    // The first read is news to every observer: until now the session was unknown.
    observers_.report(DisplaySessionField::sessionActive, state.sessionIsActive);
    observers_.report(DisplaySessionField::screenLocked, state.screenIsLocked);
    observers_.report(DisplaySessionField::displaysAsleep, state.displaysAreAsleep);
    return true;
}

// Failure here is only logged, and the pointer is left null, so the login session is still
// followed without a screen saver.
void LogindDisplaySessionMonitor::followScreenSaver() {
    sessionBus_ = sdbus::open(sdbus::BusKind::session, options_.sessionBusAddress);
    if (!sessionBus_) {
        displaySessionLog().info("no session bus; the screen saver is not followed");
        return;
    }
    // Any sender: the desktop's screen saver service may change its owner while we run.
    if (sd_bus_match_signal(
            sessionBus_.get(), nullptr, nullptr, nullptr, screenSaverSignalInterface, "ActiveChanged",
            [](sd_bus_message* m, void* self, sd_bus_error* e) {
                return handleScreenSaverChanged(m, self, e);
            },
            this) < 0) {
        displaySessionLog().error("the screen saver cannot be followed");
        sessionBus_.reset();
    }
}

int LogindDisplaySessionMonitor::handleSessionSignal(sd_bus_message* message, void* userdata, void*) {
    const char* member = sd_bus_message_get_member(message);
    auto* self = static_cast<LogindDisplaySessionMonitor*>(userdata);
    // Both signals share this handler: "Lock" gives true, "Unlock" gives false.
    self->apply(DisplaySessionField::screenLocked, member && std::strcmp(member, "Lock") == 0);
    return 0;
}

int LogindDisplaySessionMonitor::handlePropertiesChanged(sd_bus_message* message, void* userdata, void*) {
    const char* interface = nullptr;
    // The signal's first argument names the interface that changed. The same object path carries
    // other interfaces too, whose properties are of no interest here.
    if (sd_bus_message_read(message, "s", &interface) < 0 || !interface ||
        std::strcmp(interface, logind::sessionInterface) != 0) {
        return 0;
    }
    auto* self = static_cast<LogindDisplaySessionMonitor*>(userdata);
    readSessionProperties(message,
                          [self](DisplaySessionField field, bool value) { self->apply(field, value); });
    // Zero tells sd-bus to go on offering the message to other handlers.
    return 0;
}

int LogindDisplaySessionMonitor::handleScreenSaverChanged(sd_bus_message* message, void* userdata, void*) {
    int active = 0;
    if (sd_bus_message_read(message, "b", &active) < 0) return 0;
    static_cast<LogindDisplaySessionMonitor*>(userdata)->apply(DisplaySessionField::screenSaverRunning,
                                                               active != 0);
    return 0;
}

// The body of the bus thread. Setup finishes before serving starts, so the handlers run only after
// the snapshot has been stored or given up.
void LogindDisplaySessionMonitor::run() {
    if (!followSession()) {
        displaySessionLog().info("the login session is not known; display protection waits for it");
        systemBus_.reset();
        // Observers hear that the session is not active even if it was never known, so they need
        // not wait for a first report.
        forgetSession();
    }
    followScreenSaver();
    busThread_.serve({systemBus_.get(), sessionBus_.get()}, [this](sd_bus* bus, int error) {
        displaySessionLog().error("a bus connection was lost; the session is followed no further on it ({})",
                                  error);
        // The pointer identifies which connection failed, so it is compared before either is
        // reset. Losing the system bus clears the session state, while losing the session bus
        // leaves it alone.
        if (bus == systemBus_.get()) {
            forgetSession();
            systemBus_.reset();
        } else {
            sessionBus_.reset();
        }
        return SdBusThread::AfterLoss::serveTheOthers;
    });
}

}  // namespace platform
